// The notice about OAuth business grants that must be given again.
import type { BusinessRef } from "../root/businessState";

// "Reconnect required for 2 business grants: Alpha Holdings (ALP01), Beta Partners (BET02)."
export function reconnectRequiredNotice(businesses: readonly BusinessRef[]): string | null {
  if (businesses.length === 0) return null;
  const count = businesses.length;
  const names = businesses.map((b) => `${b.businessName} (${b.businessCode})`).join(", ");
  return `Reconnect required for ${count} business grant${count === 1 ? "" : "s"}: ${names}.`;
}
