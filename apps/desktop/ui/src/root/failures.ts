// Every failed request of the console is decided here, once, in one order:
//   1. an answer that arrived for a load overtaken or a session ended is dropped;
//   2. the session rules (sign-in required, invite denial, recent sign-in);
//   3. an expired Class connection puts the console back on the connect panel;
//   4. a business grant that must be given again is named as such;
//   5. anything else is the area's own message, which the area shows where it
//      shows its failures (the console banner, the details panel, the save bar).
// The service's `code` says what a failure means where the answer has one;
// its wording is read only where it gave none.
import { ServiceError } from "../api/errors";
import { setStatusError, type ConsoleApp } from "./app";
import {
  CLASS_EXPIRED_CODE,
  GRANT_RECONNECT_CODE,
  GRANT_RECONNECT_TEXT,
  isClassExpiredText,
  isGrantReconnectText,
} from "./classTexts";
import { isStaleAnswer } from "./loads";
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
}

export type FailureOutcome =
  // An answer for a load overtaken or a session ended: it changes nothing at all.
  | { kind: "stale" }
  // Dealt with by the session or Class rules.
  | { kind: "settled" }
  // The area shows `message`.
  | { kind: "message"; message: string };

// The error kinds are told apart by the names they carry (a class's own name
// does not survive the build's minifier).
type KindName = "AuthenticationRequiredError" | "InviteAccessDeniedError" | "StepUpRequiredError";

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
  const { fallback, origin = {}, classRules = false, sessionRules = "all" } = rules;
  // 1.
  if (isStaleAnswer(failure)) return { kind: "stale" };
  // 2.
  if (handleSessionError(app, failure, origin, sessionRules === "all")) return { kind: "settled" };
  const message = messageOf(failure, fallback);
  if (classRules) {
    // 3.
    if (says(failure, message, CLASS_EXPIRED_CODE, isClassExpiredText)) {
      app.store.update((state) => applyClassExpiry(state, message));
      return { kind: "settled" };
    }
    // 4.
    if (says(failure, message, GRANT_RECONNECT_CODE, isGrantReconnectText)) return { kind: "message", message: GRANT_RECONNECT_TEXT };
  }
  // 5.
  return { kind: "message", message };
}
