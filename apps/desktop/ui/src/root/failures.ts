// Every failed request of the console is decided here, once, in one order:
//   1. an answer that arrived for a load overtaken or a session ended is dropped;
//   2. the session rules (sign-in required, invite denial, recent sign-in);
//   3. an expired Class connection puts the console back on the connect panel;
//   4. a business grant that must be given again is named as such;
//   5. the service could not be reached: our words, and the console tries again
//      by itself (reachability.ts);
//   6. the request got no answer in time: our words;
//   7. anything else is the area's own message.
// The area shows what is left where it shows its failures (the console banner,
// the details panel, the save bar); a load that can run again waits for Retry.
// The service's `code` says what a failure means where the answer has one;
// its wording is read only where it gave none.
import { REQUEST_TIMED_OUT_TEXT, SERVICE_UNREACHABLE_TEXT, ServiceError } from "../api/errors";
import { setStatusError, type ConsoleApp } from "./app";
import {
  CLASS_EXPIRED_CODE,
  GRANT_RECONNECT_CODE,
  GRANT_RECONNECT_TEXT,
  isClassExpiredText,
  isGrantReconnectText,
} from "./classTexts";
import { isStaleAnswer } from "./loads";
import { awaitRetry, noteUnreachable, type RetryKind } from "./reachability";
import { endSessionWithMessage } from "./sessionEnd";
import { applyClassExpiry } from "./transitions";

export const REQUEST_NOT_AUTHORIZED_TEXT =
  "This request could not be authorized. Try again. If it continues, sign out and sign in again.";

export interface FailureOrigin {
  // The action that made the request began while no session was in hand: the
  // desktop data load run by a sign-in or by the start-up restore.
  beganSignedOut?: boolean;
}

export interface FailureRules {
  // The area's text for a failure that says nothing itself (a shell's refusal,
  // an error without a message).
  fallback: string;
  origin?: FailureOrigin;
  // The request concerns Class data: an expired connection and a grant to
  // reconnect are looked for (the Class connection's own start, disconnect
  // and poll leave them to the area).
  classRules?: boolean;
  // Which session rules apply: all, or only the sign-in and step-up outcomes
  // (the account deletion shows an invite denial as its own failure).
  sessionRules?: "all" | "sign-in and step-up";
  // A load that can run again: it waits for Retry (and, while the service
  // cannot be reached, for the console's own tries).
  retry?: { kind: RetryKind; run: () => Promise<void> };
}

export type FailureOutcome =
  // An answer for a load overtaken or a session ended: it changes nothing at all.
  | { kind: "stale" }
  // Dealt with by the session or Class rules.
  | { kind: "settled" }
  // The area shows `message`, with a Retry button when `retry` is on.
  | { kind: "message"; message: string; retry: boolean };

// The error kinds are told apart by the names they carry (a class's own name
// does not survive the build's minifier).
type KindName =
  | "AuthenticationRequiredError"
  | "InviteAccessDeniedError"
  | "StepUpRequiredError"
  | "ServiceUnreachableError"
  | "RequestTimedOutError";

function isKind(failure: unknown, kind: KindName): failure is Error {
  return failure instanceof Error && failure.name === kind;
}

// The session rules alone; whether they dealt with the failure.
export function handleSessionError(app: ConsoleApp, failure: unknown, origin: FailureOrigin = {}, inviteEndsSession = true): boolean {
  if (isKind(failure, "AuthenticationRequiredError")) {
    if (origin.beganSignedOut) endSessionWithMessage(app, failure.message);
    else setStatusError(app, REQUEST_NOT_AUTHORIZED_TEXT);
    return true;
  }
  if (isKind(failure, "InviteAccessDeniedError") && inviteEndsSession) {
    endSessionWithMessage(app, failure.message);
    return true;
  }
  if (isKind(failure, "StepUpRequiredError")) {
    setStatusError(app, failure.message);
    return true;
  }
  return false;
}

// The message of an error object, or the fallback for anything else (and for
// an error whose message is blank: no banner is left empty).
function messageOf(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message.trim() !== "" ? failure.message : fallback;
}

// What the service's code says, or, without one, what the text says.
function says(failure: unknown, text: string, code: string, phrase: (text: string) => boolean): boolean {
  if (failure instanceof ServiceError && failure.code !== null) return failure.code === code;
  return phrase(text);
}

export function handleFailure(app: ConsoleApp, failure: unknown, rules: FailureRules): FailureOutcome {
  const { fallback, origin = {}, classRules = false, sessionRules = "all", retry } = rules;
  // 1.
  if (isStaleAnswer(failure)) return { kind: "stale" };
  // 2.
  if (handleSessionError(app, failure, origin, sessionRules === "all")) return { kind: "settled" };
  const shown = (message: string): FailureOutcome => {
    if (retry) awaitRetry(app, retry.kind, retry.run);
    return { kind: "message", message, retry: retry !== undefined };
  };
  const message = messageOf(failure, fallback);
  if (classRules) {
    // 3.
    if (says(failure, message, CLASS_EXPIRED_CODE, isClassExpiredText)) {
      app.store.update((state) => applyClassExpiry(state, message));
      return { kind: "settled" };
    }
    // 4.
    if (says(failure, message, GRANT_RECONNECT_CODE, isGrantReconnectText)) return shown(GRANT_RECONNECT_TEXT);
  }
  // 5.
  if (isKind(failure, "ServiceUnreachableError")) {
    noteUnreachable(app);
    return shown(SERVICE_UNREACHABLE_TEXT);
  }
  // 6.
  if (isKind(failure, "RequestTimedOutError")) return shown(REQUEST_TIMED_OUT_TEXT);
  // 7.
  return shown(message);
}
