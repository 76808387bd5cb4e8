// Recognising an expired Class connection in a failure text.

const EXPIRED_PHRASES = [
  "class password session expired",
  "reconnect with username and password",
  "class session expired; reconnect",
  "refresh token expired; reconnect class",
];

export const CLASS_PASSWORD_EXPIRED_TEXT =
  "Your Class password session expired. Connect Class again with username and password.";
export const CLASS_CONNECTION_EXPIRED_TEXT = "Your Class connection expired. Connect Class again to continue.";

export function isClassExpiredText(text: string): boolean {
  const lower = text.toLowerCase();
  if (EXPIRED_PHRASES.some((phrase) => lower.includes(phrase))) return true;
  // A grant of one business to reconnect is not the whole connection expiring.
  return lower.includes("reconnect class") && !lower.includes("for this business");
}

// Also covers "username and password".
export function isPasswordConnectionText(text: string): boolean {
  return text.toLowerCase().includes("password");
}

export function classExpiredMessage(text: string): string {
  return isPasswordConnectionText(text) ? CLASS_PASSWORD_EXPIRED_TEXT : CLASS_CONNECTION_EXPIRED_TEXT;
}
