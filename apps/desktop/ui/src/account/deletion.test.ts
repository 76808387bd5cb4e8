import { describe, expect, it, vi } from "vitest";
import {
  INVITE_ACCESS_DENIED_TEXT,
  SERVICE_UNREACHABLE_TEXT,
  STEP_UP_REQUIRED_TEXT,
} from "../api/errors";
import type { ConsoleApp } from "../root/app";
import { REQUEST_NOT_AUTHORIZED_TEXT } from "../root/failures";
import { signOut } from "../root/sessionEnd";
import { initialRootState, type RootState } from "../root/state";
import { SECURE_SESSION_KEY } from "../session/store";
import {
  deferred,
  fakeDialogs,
  fakeShell,
  fakeShellSignedIn,
  fakeTransport,
  json,
  session,
  settle,
  signedInState,
  testConsole,
  TOKEN,
  type Route,
} from "../testing/fakes";
import { ACCOUNT_DELETED_NOTICE, deleteAccount, DELETE_CONFIRM_QUESTION } from "./deletion";
import { MANAGE_ACCOUNT_FAILED_TEXT, openManageAccount } from "./manage";

const RECENT_SIGN_IN = "Recent sign-in is required to delete this account.";

// A signed-in console with its account menu open and the session in the keychain.
function deletingConsole(route: Route, answer: () => boolean | Promise<boolean> = () => true) {
  const shell = fakeShellSignedIn();
  const dialogs = fakeDialogs(answer);
  const transport = fakeTransport({ "DELETE /me": route });
  const signedIn = signedInState();
  const state: RootState = { ...signedIn, account: { ...signedIn.account, menuOpen: true } };
  const app = testConsole({ shell, dialogs, transport }, state);
  return { app, shell, dialogs, transport };
}

describe("deleteAccount", () => {
  it("asks in a warning box with the question, then sends DELETE /me with the bearer token only", async () => {
    const { app, dialogs, transport } = deletingConsole(() => new Response(null, { status: 204 }));
    await deleteAccount(app);
    expect(dialogs.asked).toEqual([
      { title: "Delete Orvane account/data", message: DELETE_CONFIRM_QUESTION, confirmLabel: "Delete", cancelLabel: "Cancel" },
    ]);
    expect(transport.calls).toHaveLength(1);
    const [{ url, init }] = transport.calls;
    expect(url).toBe("https://api.test/me");
    expect(init.method).toBe("DELETE");
    expect((init.headers as Headers).get("Authorization")).toBe(`Bearer ${TOKEN}`);
    expect((init.headers as Headers).has("Content-Type")).toBe(false);
  });

  it.each<[string, Route]>([
    ["204", () => new Response(null, { status: 204 })],
    ["200 with a body that is not JSON, which is not read", () => new Response("<html>gone</html>", { status: 200 })],
  ])("a deletion answered %s signs out, opens the sign-out page and leaves the deletion notice", async (_name, route) => {
    const { app, shell } = deletingConsole(route);
    await deleteAccount(app);
    await settle();
    const state = app.store.get();
    expect(state.session.auth).toEqual({ kind: "signed_out" });
    expect(state.session.signedOutNotice).toBe(ACCOUNT_DELETED_NOTICE);
    expect(state.status).toEqual({ kind: "idle" });
    expect(state.account).toEqual({ profile: null, menuOpen: false, deletionRunning: false });
    expect(shell.secrets.has(SECURE_SESSION_KEY)).toBe(false);
    expect(shell.opened).toEqual(["https://web.test/desktop-signout"]);
  });

  it.each<[string, Route, string]>([
    ["a 403 naming a recent sign-in", () => json(403, { error: RECENT_SIGN_IN }), RECENT_SIGN_IN],
    ["a step-up code without a text", () => json(403, { code: "step_up_required" }), STEP_UP_REQUIRED_TEXT],
    ["a bare 401", () => new Response("", { status: 401 }), REQUEST_NOT_AUTHORIZED_TEXT],
    ["a 401 with its own text", () => json(401, { error: "Token was revoked." }), "Token was revoked."],
    ["an invite denial", () => json(403, { error: "This account is invite-only." }), INVITE_ACCESS_DENIED_TEXT],
    ["a 500 with an HTML body", () => new Response("<h1>Internal Server Error</h1>", { status: 500 }), "Request failed with 500"],
    ["a 502 whose body is not JSON", () => new Response("upstream timed out", { status: 502 }), "Request failed with 502"],
    ["a network failure, in our words", () => Promise.reject(new TypeError("Load failed")), SERVICE_UNREACHABLE_TEXT],
  ])("%s shows its text in the banner and keeps the session", async (_name, route, message) => {
    const { app, shell } = deletingConsole(route);
    await deleteAccount(app);
    await settle();
    const state = app.store.get();
    expect(state.status).toEqual({ kind: "error", message });
    expect(state.session.auth).toEqual({ kind: "signed_in", session: session() });
    expect(state.session.signedOutNotice).toBeNull();
    expect(state.account.deletionRunning).toBe(false);
    expect(state.account.menuOpen).toBe(false);
    expect(shell.secrets.has(SECURE_SESSION_KEY)).toBe(true);
    expect(shell.opened).toEqual([]);
  });

  it.each<[string, () => boolean | Promise<boolean>]>([
    ["cancelled", () => false],
    ["the dialog service fails", () => Promise.reject("Command dialog.message not allowed by ACL")],
  ])("when %s, sends nothing, shows nothing and leaves the menu open", async (_name, answer) => {
    const { app, transport } = deletingConsole(() => new Response(null, { status: 204 }), answer);
    const before = app.store.get();
    await deleteAccount(app);
    expect(transport.calls).toEqual([]);
    expect(app.store.get()).toBe(before);
  });

  it("does nothing without a session in hand", async () => {
    const dialogs = fakeDialogs(() => true);
    const app = testConsole({ dialogs, transport: fakeTransport({}) }, initialRootState);
    await deleteAccount(app);
    expect(dialogs.asked).toEqual([]);
  });

  it("is running from the confirmation to the answer; presses meanwhile do nothing", async () => {
    const answer = deferred<Response>();
    const confirmation = deferred<boolean>();
    const { app, dialogs, transport } = deletingConsole(() => answer.promise, () => confirmation.promise);
    const first = deleteAccount(app);
    const whileAsking = deleteAccount(app);
    await settle();
    expect(dialogs.asked).toHaveLength(1);
    confirmation.resolve(true);
    await whileAsking;
    await settle();
    expect(app.store.get().account).toMatchObject({ deletionRunning: true, menuOpen: false });
    await deleteAccount(app); // while the request runs
    expect(dialogs.asked).toHaveLength(1);
    expect(transport.calls).toHaveLength(1);

    answer.resolve(json(403, { error: RECENT_SIGN_IN }));
    await first;
    expect(app.store.get().account.deletionRunning).toBe(false);
  });

  it("an answer that arrives after the session ended changes nothing in the next session", async () => {
    const answer = deferred<Response>();
    const { app } = deletingConsole(() => answer.promise);
    const deleting = deleteAccount(app);
    await settle();
    signOut(app);
    const next = session({ accessToken: "next-token" });
    app.store.update((state) => ({ ...state, session: { ...state.session, auth: { kind: "signed_in", session: next }, generation: state.session.generation + 1 } }));

    answer.resolve(new Response(null, { status: 204 }));
    await deleting;
    const state = app.store.get();
    expect(state.session.auth).toEqual({ kind: "signed_in", session: next });
    expect(state.session.signedOutNotice).toBeNull();
    expect(state.account.deletionRunning).toBe(false);
  });
});

describe("openManageAccount", () => {
  function manageConsole(openUrl: (url: string) => Promise<void>) {
    const shell = fakeShell({ openUrl: vi.fn(openUrl) });
    const signedIn = signedInState();
    const app: ConsoleApp = testConsole({ shell }, { ...signedIn, account: { ...signedIn.account, menuOpen: true } });
    return { app, shell };
  }

  it("closes the menu first, then opens the web site's account page", async () => {
    const opened = deferred<void>();
    const { app, shell } = manageConsole(() => opened.promise);
    const opening = openManageAccount(app);
    expect(app.store.get().account.menuOpen).toBe(false);
    expect(shell.openUrl).toHaveBeenCalledWith("https://web.test/desktop-account");
    opened.resolve();
    await opening;
    expect(app.store.get().status).toEqual({ kind: "idle" });
  });

  it.each<[string, unknown, string]>([
    ["the shell's text", "Could not open browser: No such file or directory", "Could not open browser: No such file or directory"],
    ["a blank text", "  ", MANAGE_ACCOUNT_FAILED_TEXT],
    ["no text at all", undefined, MANAGE_ACCOUNT_FAILED_TEXT],
  ])("a failure shows %s in the banner, signed in", async (_name, failure, message) => {
    const { app } = manageConsole(() => Promise.reject(failure));
    await openManageAccount(app);
    expect(app.store.get().status).toEqual({ kind: "error", message });
    expect(app.store.get().session.auth.kind).toBe("signed_in");
  });
});
