import { describe, expect, it } from "vitest";
import {
  AuthenticationRequiredError,
  DESKTOP_SIGN_IN_EXPIRED_TEXT,
  INVITE_ACCESS_DENIED_TEXT,
  InviteAccessDeniedError,
  StepUpRequiredError,
} from "../api/errors";
import { classifyErrorResponse, parseErrorBody, type ErrorBody } from "../api/classify";
import { fakeShell, signedInState, testConsole, type FakeShell } from "../testing/fakes";
import { disconnectedClassConnection } from "./classState";
import { CLASS_CONNECTION_EXPIRED_TEXT, CLASS_PASSWORD_EXPIRED_TEXT, GRANT_RECONNECT_TEXT } from "./classTexts";
import { handleFailure, handleSessionError, REQUEST_NOT_AUTHORIZED_TEXT } from "./failures";
import { STALE_ANSWER } from "./loads";
import { initialRootState, type RootState } from "./state";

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
    ["an error named like a kind", Object.assign(new Error("by name"), { name: "StepUpRequiredError" }), false, "keeps session", "by name"],
    ["a look-alike that is no error object", { name: "StepUpRequiredError", message: "x" }, false, "not handled", null],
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

describe("handleFailure decides in one order", () => {
  const loaded: RootState = {
    ...signedInState(),
    status: { kind: "loading" },
    class: { ...initialRootState.class, connection: { ...disconnectedClassConnection, connected: true }, connectMode: "oauth" },
    businesses: {
      businessDirectory: [{ businessCode: "A", businessName: "Alpha", permissions: { canReadFunds: true, canUpdateFunds: false } }],
      reconnectRequiredBusinesses: [{ businessCode: "B", businessName: "Beta" }],
      selectedBusinessCodes: ["A"],
      businessSearch: "alp",
      directoryLeftOut: 2,
    },
    entities: {
      ...initialRootState.entities,
      entityRows: [{ businessCode: "A", businessName: "Alpha", fundId: "F1", fundName: "Fund", entityType: "T", status: "S" }],
      entitySearch: "fu",
      entitiesLoading: true,
      detailsOpen: true,
    },
  };
  const served = (status: number, body: ErrorBody) => classifyErrorResponse(status, body, DESKTOP_SIGN_IN_EXPIRED_TEXT);
  const PASSWORD_EXPIRED = "Class password session expired. Reconnect with username and password.";
  const OAUTH_EXPIRED = "Class session expired; reconnect Class to continue.";
  const GRANT = "The Class OAuth grant must be reconnected for this business.";

  type Expect =
    | { outcome: "stale" }
    | { outcome: "expired"; mode: "password" | "oauth"; banner: string }
    | { outcome: "message"; message: string };

  it.each<[string, unknown, boolean, Expect]>([
    ["a stale answer changes nothing", STALE_ANSWER, true, { outcome: "stale" }],
    ["the expiry code, password wording", served(409, { error: PASSWORD_EXPIRED, code: "class_session_expired" }), true, { outcome: "expired", mode: "password", banner: CLASS_PASSWORD_EXPIRED_TEXT }],
    ["the expiry code, OAuth wording", served(409, { error: OAUTH_EXPIRED, code: "class_session_expired" }), true, { outcome: "expired", mode: "oauth", banner: CLASS_CONNECTION_EXPIRED_TEXT }],
    ["the expiry wording without a code", new Error("class session expired; reconnect"), true, { outcome: "expired", mode: "oauth", banner: CLASS_CONNECTION_EXPIRED_TEXT }],
    ["a text that is no error object is not read for expiry", "reconnect class", true, { outcome: "message", message: "fallback" }],
    ["another code outranks expiry wording", served(409, { error: OAUTH_EXPIRED, code: "business_not_found" }), true, { outcome: "message", message: OAUTH_EXPIRED }],
    ["a business grant is not the connection", new Error("Reconnect Class for this business"), true, { outcome: "message", message: "Reconnect Class for this business" }],
    ["expiry is not looked for outside Class data", served(409, { error: OAUTH_EXPIRED, code: "class_session_expired" }), false, { outcome: "message", message: OAUTH_EXPIRED }],
    ["the grant code", served(409, { error: "Grant gone.", code: "class_grant_reconnect_required" }), true, { outcome: "message", message: GRANT_RECONNECT_TEXT }],
    ["the grant wording without a code", new Error(GRANT), true, { outcome: "message", message: GRANT_RECONNECT_TEXT }],
    ["a 500 with the service's text", served(500, { error: "Something went wrong on the Orvane service." }), true, { outcome: "message", message: "Something went wrong on the Orvane service." }],
    ["a 500 answered in HTML", served(500, parseErrorBody("<html><body>Internal Server Error</body></html>")), true, { outcome: "message", message: "Request failed with 500" }],
    ["an error with a blank message", new Error("  "), true, { outcome: "message", message: "fallback" }],
    ["a shell's text", "Could not open browser: no handler", true, { outcome: "message", message: "fallback" }],
  ])("%s", (_name, failure, classRules, expected) => {
    const app = testConsole({}, loaded);
    const outcome = handleFailure(app, failure, { fallback: "fallback", classRules });
    const state = app.store.get();
    if (expected.outcome === "stale" || expected.outcome === "message") {
      expect(outcome).toEqual(expected.outcome === "stale" ? { kind: "stale" } : { kind: "message", message: expected.message, retry: false });
      expect(state).toBe(loaded);
      return;
    }
    expect(outcome).toEqual({ kind: "settled" });
    expect(state.class.connectMode).toBe(expected.mode);
    expect(state.class.connection).toEqual(disconnectedClassConnection);
    expect(state.status).toEqual({ kind: "error", message: expected.banner });
    expect(state.businesses).toEqual({ businessDirectory: [], reconnectRequiredBusinesses: [], selectedBusinessCodes: [], businessSearch: "alp", directoryLeftOut: 0 });
    expect(state.entities).toEqual({ ...initialRootState.entities, entitySearch: "fu", entitiesLoading: true });
  });

  it("the account deletion keeps the session on an invite denial and shows it", () => {
    const app = testConsole({}, loaded);
    const outcome = handleFailure(app, new InviteAccessDeniedError(), { fallback: "fallback", sessionRules: "sign-in and step-up" });
    expect(outcome).toEqual({ kind: "message", message: INVITE_ACCESS_DENIED_TEXT, retry: false });
    expect(app.store.get()).toBe(loaded);
  });
});
