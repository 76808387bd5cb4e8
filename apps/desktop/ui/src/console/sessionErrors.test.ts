import { describe, expect, it } from "vitest";
import {
  AuthenticationRequiredError,
  DESKTOP_SIGN_IN_EXPIRED_TEXT,
  INVITE_ACCESS_DENIED_TEXT,
  InviteAccessDeniedError,
  StepUpRequiredError,
} from "../api/errors";
import { fakeShell, signedInState, testConsole, type FakeShell } from "../testing/fakes";
import { handleSessionError, REQUEST_NOT_AUTHORIZED_TEXT } from "./sessionErrors";

type Outcome = "ends session" | "keeps session" | "not handled";

describe("handleSessionError", () => {
  it.each<[string, unknown, boolean, Outcome, string | null]>([
    ["sign-in required, action began signed out", new AuthenticationRequiredError(DESKTOP_SIGN_IN_EXPIRED_TEXT), true, "ends session", DESKTOP_SIGN_IN_EXPIRED_TEXT],
    ["sign-in required, action began signed in", new AuthenticationRequiredError(DESKTOP_SIGN_IN_EXPIRED_TEXT), false, "keeps session", REQUEST_NOT_AUTHORIZED_TEXT],
    ["invite denial, action began signed in", new InviteAccessDeniedError(), false, "ends session", INVITE_ACCESS_DENIED_TEXT],
    ["invite denial, action began signed out", new InviteAccessDeniedError(), true, "ends session", INVITE_ACCESS_DENIED_TEXT],
    ["step-up", new StepUpRequiredError("Recent sign-in required."), false, "keeps session", "Recent sign-in required."],
    ["step-up during the first load", new StepUpRequiredError(), true, "keeps session", "Recent sign-in is required for this action. Sign in again to continue."],
    ["a plain error", new Error("Fund not found"), false, "not handled", null],
    ["a shell text", "Only secure web links can be opened from the app.", false, "not handled", null],
  ])("%s", async (_name, failure, beganSignedOut, outcome, message) => {
    const shell = fakeShell();
    shell.secrets.set("auth-session", "stored");
    const before = signedInState();
    const app = testConsole({ shell }, before);

    const handled = handleSessionError(app, failure, { beganSignedOut });
    const state = app.store.get();

    expect(handled).toBe(outcome !== "not handled");
    if (outcome === "not handled") {
      expect(state).toBe(before);
      return;
    }
    expect(state.status).toEqual({ kind: "error", message });
    if (outcome === "keeps session") {
      expect(state.session).toEqual(before.session);
      expect((shell as FakeShell).opened).toEqual([]);
      return;
    }
    expect(state.session.auth).toEqual({ kind: "signed_out" });
    expect(state.session.signedOutNotice).toBe(message);
    await Promise.resolve();
    expect(shell.secrets.has("auth-session")).toBe(false);
    expect(shell.opened).toEqual(["https://web.test/desktop-signout"]);
  });
});
