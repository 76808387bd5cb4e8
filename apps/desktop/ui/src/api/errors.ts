// The error kinds a failed API call raises. Each is a kind of the plain Error
// and carries its kind name as `name`, which callers use to tell kinds apart.

export const AUTHENTICATION_REQUIRED_TEXT =
  "Your Orvane sign-in expired. Sign in again to continue. (This is separate from your Class connection.)";
export const STEP_UP_REQUIRED_TEXT = "Recent sign-in is required for this action. Sign in again to continue.";
export const INVITE_ACCESS_DENIED_TEXT =
  "Your account is not approved for this app yet. Request access using the support email below.";

// A request the transport could not carry (no network, the service down or
// unknown), and one without an answer within the time limit. The transport's
// own text goes to the log, never to the screen.
export const SERVICE_UNREACHABLE_TEXT = "Cannot reach the Orvane service. Check your connection.";
export const REQUEST_TIMED_OUT_TEXT = "The Orvane service did not answer within 30 seconds. Try again.";

// The expired message of every request the signed-in console makes.
export const DESKTOP_SIGN_IN_EXPIRED_TEXT =
  "Your Orvane desktop sign-in expired. Sign in again to continue. (This is separate from your Class connection.)";

export class AuthenticationRequiredError extends Error {
  constructor(message: string = AUTHENTICATION_REQUIRED_TEXT) {
    super(message);
    this.name = "AuthenticationRequiredError";
  }
}

export class StepUpRequiredError extends Error {
  constructor(message: string = STEP_UP_REQUIRED_TEXT) {
    super(message);
    this.name = "StepUpRequiredError";
  }
}

export class InviteAccessDeniedError extends Error {
  constructor(message: string = INVITE_ACCESS_DENIED_TEXT) {
    super(message);
    this.name = "InviteAccessDeniedError";
  }
}

export class ServiceUnreachableError extends Error {
  constructor(cause?: unknown) {
    super(SERVICE_UNREACHABLE_TEXT, { cause });
    this.name = "ServiceUnreachableError";
  }
}

export class RequestTimedOutError extends Error {
  constructor() {
    super(REQUEST_TIMED_OUT_TEXT);
    this.name = "RequestTimedOutError";
  }
}

// The plain error of a failed response: the service's text (or "Request
// failed with {status}"), its status and, when the body gave one, its `code`,
// by which the console recognises what the service meant. Its name stays the
// plain error's.
export class ServiceError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string | null,
  ) {
    super(message);
  }
}

// The message of any caught failure: an error object gives its message (even an
// empty one); a text that is not blank gives itself, which is how the shell's
// command failures reach the user unchanged; anything else gives the fallback.
export function errorText(failure: unknown, fallback: string): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string" && failure.trim() !== "") return failure;
  return fallback;
}
