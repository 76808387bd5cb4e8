// The update banner's texts and the rules that build them.

export const CHECK_TIMEOUT_MS = 30_000;
export const UP_TO_DATE_NOTICE_MS = 5_000;
const KB = 1024;
const MB = 1024 * 1024;

export const CHECKING_TEXT = "Checking for desktop app updates...";
export const AVAILABLE_TITLE = "Update available";
export const INSTALL_LABEL = "Install update";
export const INSTALLED_TITLE = "Update installed";
export const INSTALLED_TEXT = "Restart the app to finish applying it.";
export const RESTART_LABEL = "Restart app";
export const CHECK_FAILED_TEXT = "Could not check for updates.";
export const INSTALL_FAILED_TEXT = "Could not install update.";
export const RESTART_FAILED_TEXT = "Could not restart the app.";
// Only the test for an unavailable feed uses it.
export const CHECK_FALLBACK_TEXT = "Updater check failed.";
export const UNKNOWN_VERSION = "unknown";

export function availableText(version: string): string {
  return `Version ${version} is ready to install.`;
}

export function upToDateText(installedVersion: string, feedUnavailable: boolean): string {
  return feedUnavailable
    ? `You are on desktop version v${installedVersion}. The update feed is unavailable, so we could not confirm whether a newer release exists.`
    : `You are on the latest desktop version (v${installedVersion}).`;
}

// The update service's texts for a feed without a manifest and for a build
// without endpoints.
const FEED_UNAVAILABLE_PHRASES = ["could not fetch a valid release json", "updater does not have any endpoints"];

export function isFeedUnavailableText(lowerCaseText: string): boolean {
  return FEED_UNAVAILABLE_PHRASES.some((phrase) => lowerCaseText.includes(phrase));
}

// The update service's one text for every transport failure of a check (no
// connection, no name, TLS, the time limit, a broken connection).
export const FEED_UNREACHABLE_TEXT = "Cannot reach the update server.";

export function isFeedUnreachableText(text: string): boolean {
  return text.trim().toLowerCase() === FEED_UNREACHABLE_TEXT.toLowerCase();
}

export function formatByteCount(value: number): string {
  if (!Number.isFinite(value) || value <= 0) return "0 B";
  if (value < KB) return `${value} B`;
  if (value < MB) return `${(value / KB).toFixed(1)} KB`;
  return `${(value / MB).toFixed(1)} MB`;
}

// The share received, as a whole percentage capped at 100; null without a total.
export function downloadPercent(received: number, total: number | null): number | null {
  if (total === null || !(total > 0)) return null;
  return Math.min(100, Math.round((received / total) * 100));
}

export function progressLine(received: number, total: number | null): string {
  let line = `Downloading update: ${formatByteCount(received)}`;
  if (total !== null && total !== 0) line += ` of ${formatByteCount(total)}`;
  const percent = downloadPercent(received, total);
  if (percent !== null) line += ` (${percent}%)`;
  return line;
}
