import { describe, expect, it, vi } from "vitest";
import { DESKTOP_SIGN_IN_EXPIRED_TEXT, INVITE_ACCESS_DENIED_TEXT, SERVICE_UNREACHABLE_TEXT } from "../api/errors";
import { disconnectedClassConnection } from "./classState";
import { CLASS_PASSWORD_EXPIRED_TEXT } from "./classTexts";
import { storedForm } from "../session/session";
import { LEGACY_SESSION_KEY, SECURE_SESSION_KEY } from "../session/store";
import {
  deferred,
  fakeShell,
  fakeShellSignedIn,
  fakeTransport,
  json,
  memoryStorage,
  session,
  settle,
  signedInState,
  testConsole,
  TOKEN,
  type Route,
  updateHandle,
} from "../testing/fakes";
import { loadDesktopData } from "./desktopData";
import { endSessionWithMessage, signOut } from "./sessionEnd";
import { cancelSignIn, restoreStoredSession, startSignIn } from "./signIn";
import { initialRootState, type RootState } from "./state";

const ME = { id: "u1", email: "ada@example.com", display_name: "Ada Lovelace", last_login_at: "2024-05-01T10:00:00Z" };
const CONNECTED = { ...disconnectedClassConnection, connected: true, classUsername: "ada" };
const ALPHA = { businessCode: "ALP01", businessName: "Alpha", permissions: { canReadFunds: true, canUpdateFunds: true } };
const DIRECTORY = { businesses: [ALPHA], reconnectRequiredBusinesses: [], activeBusiness: { businessCode: "ALP01", businessName: "Alpha" } };
const EXCHANGE: Route = () => json(200, { access_token: TOKEN, expires_at_ms: 2_000_000_000_000 });

function serviceRoutes(overrides: Record<string, Route> = {}): Record<string, Route> {
  return {
    "POST /auth/bridge/exchange": EXCHANGE,
    "GET /me": () => json(200, ME),
    "GET /api/class/connection": () => json(200, CONNECTED),
    "GET /api/class/businesses": () => json(200, DIRECTORY),
    ...overrides,
  };
}

function paths(transport: ReturnType<typeof fakeTransport>) {
  return transport.calls.map((call) => `${call.init.method} ${new URL(call.url).pathname}`);
}

describe("signing in", () => {
  it("moves through signing in to signed in and loads profile, connection and directory", async () => {
    const login = deferred<{ code: string }>();
    const shell = fakeShell({ loginWithBrowser: vi.fn(() => login.promise) });
    const transport = fakeTransport(serviceRoutes());
    const app = testConsole({ shell, transport });

    const done = startSignIn(app, "sign-in");
    expect(app.store.get().session.auth.kind).toBe("signing_in");
    login.resolve({ code: "c" });
    await done;

    const state = app.store.get();
    expect(state.session.auth).toEqual({ kind: "signed_in", session: session() });
    expect(state.account.profile?.email).toBe("ada@example.com");
    expect(state.class.connection).toEqual(CONNECTED);
    expect(state.businesses.businessDirectory).toEqual([ALPHA]);
    expect(state.businesses.selectedBusinessCodes).toEqual(["ALP01"]);
    expect(state.status).toEqual({ kind: "ready" });
    expect(paths(transport)).toEqual([
      "POST /auth/bridge/exchange",
      "GET /me",
      "GET /api/class/connection",
      "GET /api/class/businesses",
    ]);
    expect(transport.calls.every((call) => !call.url.includes(TOKEN))).toBe(true);
  });

  it("ignores a second press while an attempt runs", async () => {
    const login = deferred<{ code: string }>();
    const shell = fakeShell({ loginWithBrowser: vi.fn(() => login.promise) });
    const app = testConsole({ shell, transport: fakeTransport(serviceRoutes()) });
    const first = startSignIn(app, "sign-in");
    await startSignIn(app, "sign-up");
    login.resolve({ code: "c" });
    await first;
    expect(shell.loginWithBrowser).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the shell's text", "Timed out waiting for sign-in callback.", "Timed out waiting for sign-in callback."],
    ["a failure without text", undefined, "Sign in failed."],
  ])("a failed attempt returns to signed out with %s", async (_name, failure, message) => {
    const shell = fakeShell({ loginWithBrowser: async () => Promise.reject(failure) });
    const app = testConsole({ shell });
    await startSignIn(app, "sign-in");
    expect(app.store.get().session.auth).toEqual({ kind: "signed_out" });
    expect(app.store.get().status).toEqual({ kind: "error", message });
  });

  it.each<[string, (login: ReturnType<typeof deferred<{ code: string }>>) => void]>([
    ["the shell's wait then fails as cancelled", (login) => login.reject("Sign-in was cancelled.")],
    ["the browser's code arrives all the same", (login) => login.resolve({ code: "late" })],
  ])("Cancel goes back to the signed-out screen at once and ends the shell's wait; then %s, which changes nothing", async (_name, settleLogin) => {
    const login = deferred<{ code: string }>();
    const shell = fakeShell({ loginWithBrowser: vi.fn(() => login.promise) });
    const transport = fakeTransport(serviceRoutes());
    const app = testConsole({ shell, transport });
    const attempt = startSignIn(app, "sign-in");
    await settle();
    cancelSignIn(app);
    expect(app.store.get().session.auth).toEqual({ kind: "signed_out" });
    expect(shell.cancelSignIn).toHaveBeenCalledTimes(1);
    settleLogin(login);
    await attempt;
    await settle();
    const state = app.store.get();
    expect(state.session.auth).toEqual({ kind: "signed_out" });
    expect(state.status).toEqual({ kind: "idle" });
    expect(transport.calls).toEqual([]);
    expect(shell.secrets.size).toBe(0);
    // Another press starts a new attempt.
    vi.mocked(shell.loginWithBrowser).mockReturnValueOnce(new Promise(() => undefined));
    void startSignIn(app, "sign-in");
    await settle();
    expect(app.store.get().session.auth.kind).toBe("signing_in");
    expect(shell.loginWithBrowser).toHaveBeenCalledTimes(2);
  });

  it("a failed attempt replaces an older notice so its own text is read", async () => {
    const shell = fakeShell({ loginWithBrowser: async () => Promise.reject("Timed out waiting for sign-in callback.") });
    const noticed: RootState = { ...initialRootState, session: { ...initialRootState.session, signedOutNotice: DESKTOP_SIGN_IN_EXPIRED_TEXT } };
    const app = testConsole({ shell }, noticed);
    await startSignIn(app, "sign-in");
    expect(app.store.get().session.signedOutNotice).toBeNull();
    expect(app.store.get().status).toEqual({ kind: "error", message: "Timed out waiting for sign-in callback." });
  });

  it("a bare 401 on the first /me ends the new session with the desktop sign-in-expired text", async () => {
    const shell = fakeShell();
    const app = testConsole({ shell, transport: fakeTransport(serviceRoutes({ "GET /me": () => json(401, {}) })) });
    await startSignIn(app, "sign-in");
    await settle();
    const state = app.store.get();
    expect(state.session.auth).toEqual({ kind: "signed_out" });
    expect(state.session.signedOutNotice).toBe(DESKTOP_SIGN_IN_EXPIRED_TEXT);
    expect(shell.secrets.has(SECURE_SESSION_KEY)).toBe(false);
    expect(shell.opened).toEqual(["https://web.test/desktop-signout"]);
  });
});

describe("start-up restore", () => {
  function withStored(text: string, deps: Parameters<typeof testConsole>[0] = {}) {
    const shell = fakeShell();
    shell.secrets.set(SECURE_SESSION_KEY, text);
    const transport = fakeTransport(serviceRoutes());
    return { app: testConsole({ shell, transport, now: () => 1_000, ...deps }), shell, transport };
  }

  it("a valid stored session signs in and loads without a button press", async () => {
    const { app, transport } = withStored(storedForm(session({ expiresAtEpochMs: 1_001 })));
    await restoreStoredSession(app);
    expect(app.store.get().session.auth.kind).toBe("signed_in");
    expect(app.store.get().status).toEqual({ kind: "ready" });
    expect(paths(transport)).toContain("GET /api/class/businesses");
  });

  it("a session expiring at this very millisecond is cleared without a message", async () => {
    const { app, shell, transport } = withStored(storedForm(session({ expiresAtEpochMs: 1_000 })));
    await restoreStoredSession(app);
    await settle();
    expect(app.store.get()).toEqual(initialRootState);
    expect(shell.secrets.has(SECURE_SESSION_KEY)).toBe(false);
    expect(transport.calls).toEqual([]);
  });

  it("moves a legacy session into the keychain and restores it", async () => {
    const shell = fakeShell();
    const storage = memoryStorage({ [LEGACY_SESSION_KEY]: storedForm(session({ expiresAtEpochMs: 5_000 })) });
    const app = testConsole({ shell, storage, transport: fakeTransport(serviceRoutes()), now: () => 1_000 });
    await restoreStoredSession(app);
    expect(app.store.get().session.auth.kind).toBe("signed_in");
    expect(shell.secrets.get(SECURE_SESSION_KEY)).toBe(storedForm(session({ expiresAtEpochMs: 5_000 })));
    expect(storage.getItem(LEGACY_SESSION_KEY)).toBeNull();
  });

  it("drops the restored session when the user has started a sign-in meanwhile", async () => {
    const read = deferred<string | null>();
    const login = deferred<{ code: string }>();
    const shell = fakeShell({ secureGet: vi.fn(() => read.promise), loginWithBrowser: vi.fn(() => login.promise) });
    const app = testConsole({ shell, transport: fakeTransport(serviceRoutes()), now: () => 1_000 });

    const restoring = restoreStoredSession(app);
    const signingIn = startSignIn(app, "sign-in");
    read.resolve(storedForm(session({ accessToken: "old-token" })));
    await restoring;
    expect(app.store.get().session.auth.kind).toBe("signing_in");

    login.resolve({ code: "c" });
    await signingIn;
    expect(app.store.get().session.auth).toEqual({ kind: "signed_in", session: session() });
  });

  it("clears an expired stored session even when the user has started a sign-in meanwhile", async () => {
    const read = deferred<string | null>();
    const login = deferred<{ code: string }>();
    const shell = fakeShell({ secureGet: vi.fn(() => read.promise), loginWithBrowser: vi.fn(() => login.promise) });
    const app = testConsole({ shell, transport: fakeTransport(serviceRoutes()), now: () => 1_000 });

    const restoring = restoreStoredSession(app);
    void startSignIn(app, "sign-in");
    read.resolve(storedForm(session({ accessToken: "old-token", expiresAtEpochMs: 999 })));
    await restoring;
    await settle();
    expect(shell.secureDelete).toHaveBeenCalledWith(SECURE_SESSION_KEY);
    expect(app.store.get().session.auth.kind).toBe("signing_in");
    expect(app.store.get().status).toEqual({ kind: "idle" });
  });

  it("drops a restore that answers after a session began and ended", async () => {
    const read = deferred<string | null>();
    const shell = fakeShell({ secureGet: vi.fn(() => read.promise) });
    const app = testConsole({ shell, transport: fakeTransport(serviceRoutes()), now: () => 1_000 });

    const restoring = restoreStoredSession(app);
    await startSignIn(app, "sign-in");
    signOut(app);
    read.resolve(storedForm(session({ accessToken: "old-token" })));
    await restoring;
    expect(app.store.get().session.auth).toEqual({ kind: "signed_out" });
  });
});

describe("desktop data load", () => {
  it("asks for the profile and the connection together, and for businesses only after both", async () => {
    const me = deferred<Response>();
    const transport = fakeTransport(serviceRoutes({ "GET /me": () => me.promise }));
    const app = testConsole({ transport }, signedInState());
    const loading = loadDesktopData(app, session());
    await settle();
    expect(paths(transport)).toEqual(["GET /me", "GET /api/class/connection"]);
    expect(app.store.get().status).toEqual({ kind: "loading" });
    me.resolve(json(200, ME));
    await loading;
    expect(paths(transport)).toEqual(["GET /me", "GET /api/class/connection", "GET /api/class/businesses"]);
  });

  it("without a Class connection empties the business areas and does not ask for businesses", async () => {
    const transport = fakeTransport(serviceRoutes({ "GET /api/class/connection": () => json(200, { connected: false }) }));
    const before = signedInState();
    const stale: RootState = {
      ...before,
      businesses: { ...before.businesses, businessDirectory: [ALPHA], selectedBusinessCodes: ["ALP01"] },
      entities: { ...before.entities, detailsOpen: true, entitySearch: "x" },
    };
    const app = testConsole({ transport }, stale);
    await loadDesktopData(app, session());
    const state = app.store.get();
    expect(state.businesses.businessDirectory).toEqual([]);
    expect(state.businesses.selectedBusinessCodes).toEqual([]);
    expect(state.entities.detailsOpen).toBe(false);
    expect(state.entities.entitySearch).toBe("x");
    expect(state.status).toEqual({ kind: "ready" });
    expect(paths(transport)).not.toContain("GET /api/class/businesses");
  });

  it.each<[string, Record<string, Route>, RootState["status"]]>([
    ["a plain error shows its message and Retry", { "GET /api/class/businesses": () => json(500, { error: "Class is down" }) }, { kind: "error", message: "Class is down", retry: true }],
    ["a transport failure says so in our words, with Retry", { "GET /api/class/businesses": () => Promise.reject("socket closed") }, { kind: "error", message: SERVICE_UNREACHABLE_TEXT, retry: true }],
    ["an expired Class connection returns to the connect panel", { "GET /api/class/businesses": () => json(502, { error: "Class password session expired" }) }, { kind: "error", message: CLASS_PASSWORD_EXPIRED_TEXT }],
  ])("%s, keeping the profile", async (_name, routes, status) => {
    const app = testConsole({ transport: fakeTransport(serviceRoutes(routes)) }, signedInState());
    await loadDesktopData(app, session());
    expect(app.store.get().status).toEqual(status);
    expect(app.store.get().account.profile?.email).toBe("ada@example.com");
    expect(app.store.get().session.auth.kind).toBe("signed_in");
  });

  it("a directory with an entry it cannot use shows the others and how many were left out", async () => {
    const BETA = { ...ALPHA, businessCode: "BET02", businessName: "" };
    const transport = fakeTransport(serviceRoutes({ "GET /api/class/businesses": () => json(200, { ...DIRECTORY, businesses: [BETA, ALPHA] }) }));
    const app = testConsole({ transport }, signedInState());
    await loadDesktopData(app, session());
    const state = app.store.get();
    expect(state.status).toEqual({ kind: "ready" });
    expect(state.businesses).toMatchObject({ businessDirectory: [ALPHA], selectedBusinessCodes: ["ALP01"], directoryLeftOut: 1 });
  });

  it("an answer that holds no list of businesses is named in the banner and the directory on screen stays", async () => {
    const transport = fakeTransport(serviceRoutes({ "GET /api/class/businesses": () => json(200, { businesses: "ALP01" }) }));
    const before = signedInState();
    const shown: RootState = { ...before, businesses: { ...before.businesses, businessDirectory: [ALPHA], selectedBusinessCodes: ["ALP01"] } };
    const app = testConsole({ transport }, shown);
    await loadDesktopData(app, session());
    const state = app.store.get();
    expect(state.status).toEqual({ kind: "error", message: "The business list from the service could not be used: it has no list of businesses.", retry: true });
    expect(state.businesses).toEqual(shown.businesses);
  });

  it("an invite denial at any time ends the session with the invite text", async () => {
    const app = testConsole({ transport: fakeTransport(serviceRoutes({ "GET /me": () => json(403, { error: "invite-only beta" }) })) }, signedInState());
    await loadDesktopData(app, session());
    expect(app.store.get().session.auth).toEqual({ kind: "signed_out" });
    expect(app.store.get().session.signedOutNotice).toBe(INVITE_ACCESS_DENIED_TEXT);
  });

  it("a bare 401 on a load begun signed in keeps the session", async () => {
    const app = testConsole({ transport: fakeTransport(serviceRoutes({ "GET /me": () => json(401, {}) })) }, signedInState());
    await loadDesktopData(app, session());
    expect(app.store.get().session.auth.kind).toBe("signed_in");
    expect(app.store.get().status).toEqual({
      kind: "error",
      message: "This request could not be authorized. Try again. If it continues, sign out and sign in again.",
    });
  });
});

describe("stale answers", () => {
  it("an answer arriving after sign-out writes nothing into the signed-out screen", async () => {
    const me = deferred<Response>();
    const app = testConsole({ transport: fakeTransport(serviceRoutes({ "GET /me": () => me.promise })) }, signedInState());
    const loading = loadDesktopData(app, session());
    signOut(app);
    const signedOut = app.store.get();
    me.resolve(json(200, ME));
    await loading;
    expect(app.store.get()).toBe(signedOut);
    expect(signedOut.account.profile).toBeNull();
    expect(signedOut.class.connection).toBeNull();
  });

  it("a late 401 of an ended session does not end the next one", async () => {
    const firstMe = deferred<Response>();
    let meCalls = 0;
    const transport = fakeTransport(
      serviceRoutes({ "GET /me": () => (++meCalls === 1 ? firstMe.promise : json(200, ME)) }),
    );
    const app = testConsole({ transport }, signedInState(session({ accessToken: "first" })));
    const firstLoad = loadDesktopData(app, session({ accessToken: "first" }), { beganSignedOut: true });
    signOut(app);
    await startSignIn(app, "sign-in");
    expect(app.store.get().session.auth.kind).toBe("signed_in");

    firstMe.resolve(json(401, {}));
    await firstLoad;
    await settle();
    expect(app.store.get().session.auth).toEqual({ kind: "signed_in", session: session() });
    expect(app.store.get().status).toEqual({ kind: "ready" });
  });

  it("a newer load of the same session wins over an older one that answers later", async () => {
    const answers = [deferred<Response>(), deferred<Response>()];
    let call = 0;
    const transport = fakeTransport(serviceRoutes({ "GET /api/class/connection": () => answers[call++]!.promise }));
    const app = testConsole({ transport }, signedInState());
    const older = loadDesktopData(app, session());
    const newer = loadDesktopData(app, session());
    answers[1]!.resolve(json(200, { ...CONNECTED, classUsername: "newer" }));
    await newer;
    answers[0]!.resolve(json(200, { ...CONNECTED, classUsername: "older" }));
    await older;
    expect(app.store.get().class.connection?.classUsername).toBe("newer");
  });
});

describe("signing out", () => {
  // A user deep in their work: Class connected, a search in both lists, the
  // connect panel's username typed before, a business selected, a record open
  // with a failed save, the account menu open and an update offered.
  function busyState(): RootState {
    const busy = signedInState();
    return {
      ...busy,
      status: { kind: "error", message: "Fund not found" },
      account: { ...busy.account, menuOpen: true, profile: { email: "a@b.c", displayName: null, createdAt: "", lastLoginAt: "", isFirstLogin: false } },
      updates: { state: { kind: "available", update: updateHandle("1.2.0") }, showWhenUpToDate: true, checkMade: true, installedVersion: null },
      class: { ...busy.class, connection: CONNECTED, connectMode: "password", usernameInput: "ada.class", passwordInput: "secret" },
      businesses: { ...busy.businesses, businessDirectory: [ALPHA], selectedBusinessCodes: ["ALP01"], businessSearch: "alp" },
      entities: {
        ...busy.entities,
        entitySearch: "smsf",
        entityRows: [{ businessCode: "ALP01", businessName: "Alpha", fundId: "A1", fundName: "One", entityType: "SMSF", status: "Active" }],
        selectedEntity: { businessCode: "ALP01", fundId: "A1" },
        entityDetails: { fundId: "A1", fundName: "One", details: { Name: "One" }, permissions: { canUpdate: true } },
        detailsOpen: true,
        saveError: "Failed to save entity details.",
      },
    };
  }

  it.each<[string, (app: ReturnType<typeof testConsole>) => unknown, RootState["session"], RootState["status"]]>([
    ["Sign out", (app) => signOut(app), { auth: { kind: "signed_out" }, signedOutNotice: null, generation: 2 }, { kind: "idle" }],
    [
      "a session the service ended",
      (app) => endSessionWithMessage(app, INVITE_ACCESS_DENIED_TEXT),
      { auth: { kind: "signed_out" }, signedOutNotice: INVITE_ACCESS_DENIED_TEXT, generation: 2 },
      { kind: "error", message: INVITE_ACCESS_DENIED_TEXT },
    ],
  ])("%s leaves nothing of the user for the next one", async (_name, end, endedSession, status) => {
    const shell = fakeShellSignedIn(session(), {
      openUrl: vi.fn(async () => Promise.reject("Could not open browser: no display")),
    });
    const storage = memoryStorage({ [LEGACY_SESSION_KEY]: "x" });
    const app = testConsole({ shell, storage }, busyState());

    await end(app);
    await settle();
    const state = app.store.get();
    expect(state.session).toEqual(endedSession);
    expect(state.status).toEqual(status);
    expect(state.account).toEqual({ profile: null, menuOpen: false, deletionRunning: false });
    expect(state.updates).toEqual({ state: { kind: "idle" }, showWhenUpToDate: false, checkMade: true, installedVersion: null });
    // The Class connection and the connect panel's fields and mode, both
    // searches and the selection, the list and the open record: all as at start.
    expect(state.class).toEqual(initialRootState.class);
    expect(state.businesses).toEqual(initialRootState.businesses);
    expect(state.entities).toEqual(initialRootState.entities);
    expect(shell.secrets.has(SECURE_SESSION_KEY)).toBe(false);
    expect(storage.getItem(LEGACY_SESSION_KEY)).toBeNull();
    expect(shell.openUrl).toHaveBeenCalledWith("https://web.test/desktop-signout");
  });
});
