// What the service's failures say about the Class connection: the whole
// connection expired (the console goes back to the connect panel), or the
// grant of one business must be given again. The service names both by its
// `code`; the phrases are read only where an answer carries no code.

const EXPIRED_PHRASES = [
  "class password session expired",
  "reconnect with username and password",
  "class session expired; reconnect",
  "refresh token expired; reconnect class",
];

const GRANT_RECONNECT_PHRASES = [
  "must be reconnected for this business",
  "refresh token expired; reconnect",
  "session expired; reconnect",
];

// The service's codes for the two.
export const CLASS_EXPIRED_CODE = "class_session_expired";
export const GRANT_RECONNECT_CODE = "class_grant_reconnect_required";

export const CLASS_PASSWORD_EXPIRED_TEXT =
  "Your Class password session expired. Connect Class again with username and password.";
export const CLASS_CONNECTION_EXPIRED_TEXT = "Your Class connection expired. Connect Class again to continue.";
export const GRANT_RECONNECT_TEXT =
  "A selected business grant needs reconnect. Reconnect Class OAuth for that business and try again.";

export function isClassExpiredText(text: string): boolean {
  const lower = text.toLowerCase();
  if (EXPIRED_PHRASES.some((phrase) => lower.includes(phrase))) return true;
  // A grant of one business to reconnect is not the whole connection expiring.
  return lower.includes("reconnect class") && !lower.includes("for this business");
}

export function isGrantReconnectText(text: string): boolean {
  const lower = text.toLowerCase();
  return GRANT_RECONNECT_PHRASES.some((phrase) => lower.includes(phrase));
}

// Also covers "username and password".
export function isPasswordConnectionText(text: string): boolean {
  return text.toLowerCase().includes("password");
}

export function classExpiredMessage(text: string): string {
  return isPasswordConnectionText(text) ? CLASS_PASSWORD_EXPIRED_TEXT : CLASS_CONNECTION_EXPIRED_TEXT;
}
