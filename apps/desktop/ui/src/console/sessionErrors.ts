// What each error kind does to the session. Every failed API call of the
// signed-in console passes through here first.
import { AuthenticationRequiredError, InviteAccessDeniedError, StepUpRequiredError } from "../api/errors";
import { setStatusError, type ConsoleApp } from "./app";
import { endSessionWithMessage } from "./sessionEnd";

export const REQUEST_NOT_AUTHORIZED_TEXT =
  "This request could not be authorized. Try again. If it continues, sign out and sign in again.";

export interface FailureOrigin {
  // The action that made the request began while no session was in hand: the
  // desktop data load run by a sign-in or by the start-up restore.
  beganSignedOut?: boolean;
}

export function handleSessionError(app: ConsoleApp, failure: unknown, origin: FailureOrigin = {}): boolean {
  if (failure instanceof AuthenticationRequiredError) {
    if (origin.beganSignedOut) endSessionWithMessage(app, failure.message);
    else setStatusError(app, REQUEST_NOT_AUTHORIZED_TEXT);
    return true;
  }
  if (failure instanceof InviteAccessDeniedError) {
    endSessionWithMessage(app, failure.message);
    return true;
  }
  if (failure instanceof StepUpRequiredError) {
    setStatusError(app, failure.message);
    return true;
  }
  return false;
}
