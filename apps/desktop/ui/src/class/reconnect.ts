// Texts about OAuth business grants that must be given again.
import type { BusinessRef } from "../businesses/directory";

export const GRANT_RECONNECT_TEXT =
  "A selected business grant needs reconnect. Reconnect Class OAuth for that business and try again.";

const GRANT_RECONNECT_PHRASES = [
  "must be reconnected for this business",
  "refresh token expired; reconnect",
  "session expired; reconnect",
];

export function isGrantReconnectText(text: string): boolean {
  const lower = text.toLowerCase();
  return GRANT_RECONNECT_PHRASES.some((phrase) => lower.includes(phrase));
}

// "Reconnect required for 2 business grants: Alpha Holdings (ALP01), Beta Partners (BET02)."
export function reconnectRequiredNotice(businesses: readonly BusinessRef[]): string | null {
  if (businesses.length === 0) return null;
  const count = businesses.length;
  const names = businesses.map((b) => `${b.businessName} (${b.businessCode})`).join(", ");
  return `Reconnect required for ${count} business grant${count === 1 ? "" : "s"}: ${names}.`;
}
