import { afterEach, describe, expect, it, vi } from "vitest";
import { SERVICE_UNREACHABLE_TEXT } from "../api/errors";
import type { BusinessEntry } from "../root/businessState";
import { REQUEST_NOT_AUTHORIZED_TEXT } from "../root/failures";
import { initialRootState, type RootState } from "../root/state";
import { deferred, fakeShell, fakeTransport, json, settle, signedInState, testConsole, type Route } from "../testing/fakes";
import {
  connectClassWithPassword,
  CREDENTIALS_REQUIRED_TEXT,
  disconnectClass,
  INSECURE_AUTHORIZATION_LINK_TEXT,
  NO_AUTHORIZATION_LINK_TEXT,
  OAUTH_START_FAILED_TEXT,
  startClassOauthConnect,
} from "./actions";
import { disconnectedClassConnection } from "../root/classState";
import { CLASS_PASSWORD_EXPIRED_TEXT } from "../root/classTexts";

const alpha: BusinessEntry = { businessCode: "ALP01", businessName: "Alpha", permissions: { canReadFunds: true, canUpdateFunds: true } };
const beta: BusinessEntry = { businessCode: "BET02", businessName: "Beta", permissions: { canReadFunds: true, canUpdateFunds: false } };
const CONNECTED = { ...disconnectedClassConnection, connected: true, classUsername: "ada" };
const AUTHORIZE = "https://class.example/oauth/authorize?request=r1";

function paths(transport: ReturnType<typeof fakeTransport>) {
  return transport.calls.map((call) => `${call.init.method} ${new URL(call.url).pathname}`);
}

afterEach(() => {
  vi.useRealTimers();
});

describe("startClassOauthConnect", () => {
  it("asks for the authorization page with returnTo, opens it, and starts the poll from the known codes", async () => {
    vi.useFakeTimers();
    const transport = fakeTransport({
      "POST /api/class/connection": () => json(200, { authorizationUrl: AUTHORIZE }),
      "GET /api/class/connection": () => json(200, { ...CONNECTED, isSingleBusinessGrant: true }),
      "GET /api/class/businesses": () => json(200, { businesses: [alpha, beta], reconnectRequiredBusinesses: [], activeBusiness: beta }),
    });
    const shell = fakeShell();
    const connected: RootState = {
      ...signedInState(),
      class: { ...initialRootState.class, connection: { ...CONNECTED, isSingleBusinessGrant: true } },
      businesses: { ...initialRootState.businesses, businessDirectory: [alpha], selectedBusinessCodes: ["ALP01"] },
    };
    const app = testConsole({ transport, shell, now: () => Date.now() }, connected);

    await startClassOauthConnect(app);
    const [post] = transport.calls;
    expect(post.url).toBe("https://api.test/api/class/connection?returnTo=%2Fdesktop-class-connected");
    expect(post.init.method).toBe("POST");
    expect(post.init.body).toBeUndefined();
    expect(new Headers(post.init.headers).has("Content-Type")).toBe(false);
    expect(shell.opened).toEqual([AUTHORIZE]);
    expect(app.store.get().status).toEqual({ kind: "ready" });

    // The poll starts from the directory known before: the new business ends it.
    await vi.advanceTimersByTimeAsync(2000);
    expect(app.store.get().businesses.businessDirectory).toEqual([alpha, beta]);
    expect(app.store.get().businesses.selectedBusinessCodes).toEqual(["BET02"]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(paths(transport)).toEqual(["POST /api/class/connection", "GET /api/class/connection", "GET /api/class/businesses"]);
  });

  it.each<[string, Route, ((url: string) => Promise<void>) | null, string]>([
    ["the service's text", () => json(502, { error: "Class is unavailable." }), null, "Class is unavailable."],
    ["the failure without text", () => json(500, "oops"), null, "Request failed with 500"],
    ["a refused browser launch", () => json(200, { authorizationUrl: AUTHORIZE }), async () => Promise.reject("Only secure web links can be opened from the app."), OAUTH_START_FAILED_TEXT],
    ["no link in the answer", () => json(200, {}), null, NO_AUTHORIZATION_LINK_TEXT],
    ["a link that is not a text", () => json(200, { authorizationUrl: 42 }), null, NO_AUTHORIZATION_LINK_TEXT],
    ["a plain http link elsewhere", () => json(200, { authorizationUrl: "http://class.example/authorize" }), null, INSECURE_AUTHORIZATION_LINK_TEXT],
    ["a script link", () => json(200, { authorizationUrl: "javascript:alert(1)" }), null, INSECURE_AUTHORIZATION_LINK_TEXT],
    ["a file link", () => json(200, { authorizationUrl: "file:///etc/passwd" }), null, INSECURE_AUTHORIZATION_LINK_TEXT],
    ["a link that does not parse", () => json(200, { authorizationUrl: "https://" }), null, INSECURE_AUTHORIZATION_LINK_TEXT],
  ])("shows %s and starts no poll", async (_name, route, openUrl, message) => {
    vi.useFakeTimers();
    const transport = fakeTransport({ "POST /api/class/connection": route });
    const shell = fakeShell(openUrl ? { openUrl: vi.fn(openUrl) } : {});
    const before = signedInState();
    const app = testConsole({ transport, shell, now: () => Date.now() }, before);
    await startClassOauthConnect(app);
    expect(app.store.get()).toEqual({ ...before, status: { kind: "error", message } });
    if (!openUrl) expect(shell.openUrl).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(transport.calls).toHaveLength(1);
  });

  it("opens a loopback http link (the local service's page)", async () => {
    const shell = fakeShell();
    const transport = fakeTransport({ "POST /api/class/connection": () => json(200, { authorizationUrl: "http://127.0.0.1:8787/class/oauth/authorize?request=x" }) });
    const app = testConsole({ transport, shell }, signedInState());
    await startClassOauthConnect(app);
    expect(shell.opened).toEqual(["http://127.0.0.1:8787/class/oauth/authorize?request=x"]);
  });

  it("a session error goes to the session rules", async () => {
    const transport = fakeTransport({ "POST /api/class/connection": () => json(401, {}) });
    const app = testConsole({ transport }, signedInState());
    await startClassOauthConnect(app);
    expect(app.store.get().status).toEqual({ kind: "error", message: REQUEST_NOT_AUTHORIZED_TEXT });
  });

  it("opens nothing when the session ended while the service answered", async () => {
    const answer = deferred<Response>();
    const shell = fakeShell();
    const app = testConsole({ transport: fakeTransport({ "POST /api/class/connection": () => answer.promise }), shell }, signedInState());
    const done = startClassOauthConnect(app);
    app.store.update((state) => ({ ...state, session: { ...state.session, auth: { kind: "signed_out" }, generation: 2 } }));
    answer.resolve(json(200, { authorizationUrl: AUTHORIZE }));
    await done;
    expect(shell.openUrl).not.toHaveBeenCalled();
  });

  it("does nothing without a session", async () => {
    const transport = fakeTransport({});
    const app = testConsole({ transport });
    await startClassOauthConnect(app);
    await connectClassWithPassword(app);
    await disconnectClass(app);
    expect(transport.calls).toEqual([]);
    expect(app.store.get()).toBe(initialRootState);
  });
});

function withCredentials(usernameInput: string, passwordInput: string): RootState {
  return {
    ...signedInState(),
    class: { ...initialRootState.class, connection: { ...disconnectedClassConnection }, connectMode: "password", usernameInput, passwordInput },
  };
}

describe("connectClassWithPassword", () => {
  it.each([
    ["a blank username", "   ", "secret"],
    ["an empty password", "ada", ""],
  ])("refuses %s without a request; both fields keep their text", async (_name, username, password) => {
    const transport = fakeTransport({});
    const app = testConsole({ transport }, withCredentials(username, password));
    await connectClassWithPassword(app);
    expect(transport.calls).toEqual([]);
    expect(app.store.get().status).toEqual({ kind: "error", message: CREDENTIALS_REQUIRED_TEXT });
    expect(app.store.get().class.usernameInput).toBe(username);
    expect(app.store.get().class.passwordInput).toBe(password);
  });

  it("sends the trimmed username and the password as typed, loads both in parallel, selects nothing", async () => {
    const connection = deferred<Response>();
    const directory = deferred<Response>();
    const transport = fakeTransport({
      "POST /api/class/connection/password": () => json(200, CONNECTED),
      "GET /api/class/connection": () => connection.promise,
      "GET /api/class/businesses": () => directory.promise,
    });
    const app = testConsole({ transport }, withCredentials("  ada  ", " pass word "));
    const done = connectClassWithPassword(app);
    expect(app.store.get().class.passwordConnecting).toBe(true);
    expect(app.store.get().status).toEqual({ kind: "loading" });
    await settle();
    // Both reads are on their way before either answers.
    expect(paths(transport)).toEqual(["POST /api/class/connection/password", "GET /api/class/connection", "GET /api/class/businesses"]);
    expect(JSON.parse(String(transport.calls[0].init.body))).toEqual({ username: "ada", password: " pass word " });
    expect(new Headers(transport.calls[0].init.headers).get("Content-Type")).toBe("application/json");
    directory.resolve(json(200, { businesses: [alpha, beta], reconnectRequiredBusinesses: [], activeBusiness: alpha }));
    connection.resolve(json(200, CONNECTED));
    await done;

    const state = app.store.get();
    expect(state.class.connection).toEqual(CONNECTED);
    expect(state.businesses.businessDirectory).toEqual([alpha, beta]);
    expect(state.businesses.selectedBusinessCodes).toEqual([]);
    expect(state.status).toEqual({ kind: "ready" });
    expect(state.class).toMatchObject({ usernameInput: "  ada  ", passwordInput: "", passwordConnecting: false });
  });

  it.each<[string, Record<string, Route>, RootState["status"], "password" | "oauth" | null]>([
    [
      "a rejection shows the service's text",
      { "POST /api/class/connection/password": () => json(422, { error: "Class username or password is incorrect." }) },
      { kind: "error", message: "Class username or password is incorrect." },
      null,
    ],
    [
      "a failure of one of the two reads fails the connect",
      {
        "POST /api/class/connection/password": () => json(200, {}),
        "GET /api/class/connection": () => json(200, CONNECTED),
        "GET /api/class/businesses": () => json(200, { businesses: "ALP01" }),
      },
      { kind: "error", message: "The business list from the service could not be used: it has no list of businesses." },
      null,
    ],
    [
      "a transport failure says so in our words",
      { "POST /api/class/connection/password": () => Promise.reject("network down") },
      { kind: "error", message: SERVICE_UNREACHABLE_TEXT },
      null,
    ],
    [
      "an expired Class session goes back to the password mode",
      { "POST /api/class/connection/password": () => json(409, { error: "Class password session expired. Reconnect with username and password." }) },
      { kind: "error", message: CLASS_PASSWORD_EXPIRED_TEXT },
      "password",
    ],
    [
      "a session error goes to the session rules",
      { "POST /api/class/connection/password": () => json(401, {}) },
      { kind: "error", message: REQUEST_NOT_AUTHORIZED_TEXT },
      null,
    ],
  ])("%s; the password is emptied either way", async (_name, routes, status, mode) => {
    const before = withCredentials("ada", "secret");
    const app = testConsole({ transport: fakeTransport(routes) }, before);
    await connectClassWithPassword(app);
    const state = app.store.get();
    expect(state.status).toEqual(status);
    expect(state.class).toMatchObject({ usernameInput: "ada", passwordInput: "", passwordConnecting: false });
    expect(state.class.connection).toEqual(disconnectedClassConnection);
    if (mode) expect(state.class.connectMode).toBe(mode);
    expect(state.businesses).toEqual(before.businesses);
  });
});

describe("disconnectClass", () => {
  const connected: RootState = {
    ...signedInState(),
    class: { ...initialRootState.class, connection: CONNECTED, connectMode: "password", usernameInput: "ada" },
    businesses: {
      businessDirectory: [alpha, beta],
      reconnectRequiredBusinesses: [{ businessCode: "GAM03", businessName: "Gamma" }],
      selectedBusinessCodes: ["BET02"],
      businessSearch: "be",
      directoryLeftOut: 2,
    },
    entities: { ...initialRootState.entities, detailsOpen: true, entitySearch: "smith" },
  };

  it("sends DELETE without a body and returns to the connect panel", async () => {
    const transport = fakeTransport({ "DELETE /api/class/connection": () => new Response(null, { status: 204 }) });
    const app = testConsole({ transport }, connected);
    await disconnectClass(app);
    expect(transport.calls[0].init.body).toBeUndefined();
    const state = app.store.get();
    expect(state.class).toEqual({ ...connected.class, connection: disconnectedClassConnection });
    expect(state.businesses).toEqual({ businessDirectory: [], reconnectRequiredBusinesses: [], selectedBusinessCodes: [], businessSearch: "be", directoryLeftOut: 0 });
    expect(state.entities).toEqual({ ...initialRootState.entities, entitySearch: "smith" });
    expect(state.status).toEqual({ kind: "ready" });
  });

  it.each<[string, Route, string]>([
    ["the service's text", () => json(500, { error: "Class did not answer." }), "Class did not answer."],
    ["our words for a transport failure", () => Promise.reject(undefined), SERVICE_UNREACHABLE_TEXT],
  ])("a failure shows %s and keeps the state", async (_name, route, message) => {
    const app = testConsole({ transport: fakeTransport({ "DELETE /api/class/connection": route }) }, connected);
    await disconnectClass(app);
    expect(app.store.get()).toEqual({ ...connected, status: { kind: "error", message } });
  });
});
