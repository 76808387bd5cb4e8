// The access-request mail link shown under an invite denial.
import type { ConsoleApp } from "../root/app";

export const ACCESS_REQUEST_SUBJECT = "Orvane access request";

export function accessRequestMailUrl(address: string): string {
  return `mailto:${address}?subject=${encodeURIComponent(ACCESS_REQUEST_SUBJECT)}`;
}

// Whether the shell lets the mail link through is its own decision; the outcome is not looked at.
export function openAccessRequestMail(app: ConsoleApp): void {
  app.deps.shell.openUrl(accessRequestMailUrl(app.deps.settings.supportEmail)).catch(() => undefined);
}
