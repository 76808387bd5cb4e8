// Sorting a failed response into the error kinds.
import {
  AuthenticationRequiredError,
  InviteAccessDeniedError,
  ServiceError,
  StepUpRequiredError,
} from "./errors";
import { isInviteDeniedText } from "./texts";

export interface ErrorBody {
  error?: unknown;
  code?: unknown;
}

const BARE_UNAUTHORIZED_TEXTS = ["Unauthorized.", "Unauthorized"];

// The parsed body of a failed response, or an empty record when it is blank,
// not JSON, or not an object.
export function parseErrorBody(text: string): ErrorBody {
  if (text.trim() === "") return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as ErrorBody) : {};
  } catch {
    return {};
  }
}

// The server's text for the user; one that is not text or is only blanks
// counts as absent, so no banner is ever left empty.
function serverText(body: ErrorBody): string | undefined {
  return typeof body.error === "string" && body.error.trim() !== "" ? body.error : undefined;
}

export function classifyErrorResponse(status: number, body: ErrorBody, expiredMessage: string): Error {
  const text = serverText(body);

  // 1. A bare 401: the service no longer accepts the session. Its own text is not used.
  if (status === 401 && (text === undefined || BARE_UNAUTHORIZED_TEXTS.includes(text.trim()))) {
    return new AuthenticationRequiredError(expiredMessage);
  }

  // 2. A recent sign-in is required (the phrase is matched in its exact case).
  if (body.code === "step_up_required" || (status === 403 && text?.includes("Recent sign-in"))) {
    return new StepUpRequiredError(text);
  }

  // 3. The account is not admitted; the kind's own message replaces the server's.
  if (status === 403 && isInviteDeniedText(text ?? "")) {
    return new InviteAccessDeniedError();
  }

  // 4. Anything else.
  return new ServiceError(text ?? `Request failed with ${status}`, status, typeof body.code === "string" ? body.code : null);
}
