import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BusinessEntry } from "../root/businessState";
import { signOut } from "../root/sessionEnd";
import type { RootState } from "../root/state";
import { REQUEST_NOT_AUTHORIZED_TEXT } from "../root/failures";
import { deferred, fakeTransport, json, session, signedInState, testConsole, type Route } from "../testing/fakes";
import { disconnectClass } from "./actions";
import { disconnectedClassConnection } from "../root/classState";
import { classPollIntervalMs, directoryChanged, pollClassConnection } from "./poll";

const entry = (businessCode: string): BusinessEntry => ({
  businessCode,
  businessName: `Business ${businessCode}`,
  permissions: { canReadFunds: true, canUpdateFunds: true },
});

describe("directoryChanged", () => {
  it.each<[string, string[], string[], boolean]>([
    ["the same codes", ["A", "B"], ["A", "B"], false],
    ["the same codes in another order", ["A", "B"], ["B", "A"], false],
    ["both empty", [], [], false],
    ["a business more", ["A"], ["A", "B"], true],
    ["a business fewer", ["A", "B"], ["A"], true],
    ["the same count with another code", ["A", "B"], ["A", "C"], true],
    ["the first business of an empty directory", [], ["A"], true],
  ])("%s", (_name, known, codes, changed) => {
    expect(directoryChanged(known, codes.map(entry))).toBe(changed);
  });
});

const CONNECTED = { ...disconnectedClassConnection, connected: true, isSingleBusinessGrant: true };
const NOT_CONNECTED = { ...disconnectedClassConnection };
const directoryOf = (...codes: string[]) => ({
  businesses: codes.map(entry),
  reconnectRequiredBusinesses: [],
  activeBusiness: codes.length ? { businessCode: codes[codes.length - 1], businessName: "" } : null,
});

function count(transport: ReturnType<typeof fakeTransport>, key: string) {
  return transport.calls.filter((call) => `${call.init.method} ${new URL(call.url).pathname}` === key).length;
}

describe("pollClassConnection", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function pollingConsole(routes: Record<string, Route>, state: RootState = signedInState()) {
    const transport = fakeTransport({
      "GET /me": () => json(200, { email: "ada@example.com" }),
      ...routes,
    });
    const app = testConsole({ transport, now: () => Date.now() }, state);
    return { app, transport };
  }

  it("checks every two seconds and gives up after 60 checks with the desktop data load", async () => {
    const { app, transport } = pollingConsole({ "GET /api/class/connection": () => json(200, NOT_CONNECTED) });
    const done = pollClassConnection(app, session(), []);

    await vi.advanceTimersByTimeAsync(classPollIntervalMs - 1);
    expect(count(transport, "GET /api/class/connection")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(count(transport, "GET /api/class/connection")).toBe(1);
    await vi.advanceTimersByTimeAsync(118_000 - 1);
    expect(count(transport, "GET /api/class/connection")).toBe(59);
    expect(count(transport, "GET /me")).toBe(0);

    // The wait that began at 118 s is followed by one more check; then the load.
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(count(transport, "GET /me")).toBe(1);
    expect(count(transport, "GET /api/class/connection")).toBe(61);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(count(transport, "GET /api/class/connection")).toBe(61);
    expect(app.store.get().status).toEqual({ kind: "ready" });
  });

  it("ends at the first check whose directory differs, with the active business selected", async () => {
    let connected = false;
    const { app, transport } = pollingConsole({
      "GET /api/class/connection": () => json(200, connected ? CONNECTED : NOT_CONNECTED),
      "GET /api/class/businesses": () => json(200, directoryOf("A", "B")),
    });
    const done = pollClassConnection(app, session(), ["A"]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(app.store.get().class.connection).toEqual(NOT_CONNECTED);
    connected = true;
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    const state = app.store.get();
    expect(state.class.connection).toEqual(CONNECTED);
    expect(state.businesses.businessDirectory.map((b) => b.businessCode)).toEqual(["A", "B"]);
    expect(state.businesses.selectedBusinessCodes).toEqual(["B"]);
    expect(state.status).toEqual({ kind: "ready" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(count(transport, "GET /api/class/connection")).toBe(3);
  });

  it("an unchanged directory keeps it checking and leaves the user's selection alone", async () => {
    const { app, transport } = pollingConsole({
      "GET /api/class/connection": () => json(200, CONNECTED),
      "GET /api/class/businesses": () => json(200, directoryOf("A")),
    });
    void pollClassConnection(app, session(), ["A"]);
    await vi.advanceTimersByTimeAsync(2000);
    const chosen = app.store.get().businesses;
    expect(chosen.selectedBusinessCodes).toEqual(["A"]);
    app.store.update((state) => ({ ...state, businesses: { ...state.businesses, selectedBusinessCodes: [] } }));
    const cleared = app.store.get().businesses;
    await vi.advanceTimersByTimeAsync(4000);
    expect(count(transport, "GET /api/class/businesses")).toBe(3);
    // The same slice: neither the directory nor the selection was replaced, so nothing reloads.
    expect(app.store.get().businesses).toBe(cleared);
  });

  it.each<[string, Route, RootState["status"], boolean]>([
    ["a bare 401 ends the poll and keeps the session", () => json(401, {}), { kind: "error", message: REQUEST_NOT_AUTHORIZED_TEXT }, true],
    ["a step-up answer ends the poll", () => json(403, { error: "Recent sign-in is required." }), { kind: "error", message: "Recent sign-in is required." }, true],
    ["a plain error is ignored", () => json(500, { error: "Busy." }), { kind: "loading" }, false],
    ["a network failure is ignored", () => Promise.reject(new TypeError("Load failed")), { kind: "loading" }, false],
  ])("%s", async (_name, failing, status, ends) => {
    const { app, transport } = pollingConsole(
      { "GET /api/class/connection": failing },
      { ...signedInState(), status: { kind: "loading" } },
    );
    void pollClassConnection(app, session(), []);
    await vi.advanceTimersByTimeAsync(6000);
    expect(count(transport, "GET /api/class/connection")).toBe(ends ? 1 : 3);
    expect(app.store.get().status).toEqual(status);
    expect(app.store.get().session.auth.kind).toBe("signed_in");
  });

  it("a connection answer that is no record is passed over in silence, and the poll goes on", async () => {
    let answer: unknown = ["connected"];
    const { app } = pollingConsole({
      "GET /api/class/connection": () => json(200, answer),
      "GET /api/class/businesses": () => json(200, directoryOf("A")),
    });
    const before = app.store.get().class.connection;
    const done = pollClassConnection(app, session(), []);
    await vi.advanceTimersByTimeAsync(4000);
    expect(app.store.get().status).toEqual({ kind: "idle" });
    expect(app.store.get().class.connection).toBe(before);
    answer = CONNECTED;
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(app.store.get().class.connection).toEqual(CONNECTED);
    expect(app.store.get().businesses.selectedBusinessCodes).toEqual(["A"]);
  });

  it("a directory it cannot use is passed over in silence, and the poll goes on", async () => {
    let answer: unknown = { businesses: "none" };
    const { app } = pollingConsole({
      "GET /api/class/connection": () => json(200, CONNECTED),
      "GET /api/class/businesses": () => json(200, answer),
    });
    const done = pollClassConnection(app, session(), []);
    await vi.advanceTimersByTimeAsync(2000);
    expect(app.store.get().status).toEqual({ kind: "idle" });
    expect(app.store.get().businesses.businessDirectory).toEqual([]);
    answer = directoryOf("A");
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(app.store.get().status).toEqual({ kind: "ready" });
    expect(app.store.get().businesses.selectedBusinessCodes).toEqual(["A"]);
  });

  it("ends at sign-out and never writes into a later session of the same user", async () => {
    const check = deferred<Response>();
    const { app, transport } = pollingConsole({
      "GET /api/class/connection": () => check.promise,
      "GET /api/class/businesses": () => json(200, directoryOf("A")),
    });
    void pollClassConnection(app, session(), []);
    await vi.advanceTimersByTimeAsync(2000);
    expect(count(transport, "GET /api/class/connection")).toBe(1);

    signOut(app);
    // The same user signs in again, as a sign-in does: a new session generation,
    // here even with the same token.
    app.store.update((state) => ({
      ...state,
      session: { auth: { kind: "signed_in", session: session() }, signedOutNotice: null, generation: state.session.generation + 1 },
    }));
    const later = app.store.get();

    check.resolve(json(200, CONNECTED));
    await vi.advanceTimersByTimeAsync(200_000);
    expect(app.store.get()).toBe(later);
    expect(count(transport, "GET /api/class/connection")).toBe(1);
    expect(count(transport, "GET /api/class/businesses")).toBe(0);
    expect(count(transport, "GET /me")).toBe(0);
  });

  it("ends at disconnect, also with a check on its way", async () => {
    const check = deferred<Response>();
    const { app, transport } = pollingConsole({
      "GET /api/class/connection": () => check.promise,
      "DELETE /api/class/connection": () => new Response(null, { status: 204 }),
    });
    void pollClassConnection(app, session(), []);
    await vi.advanceTimersByTimeAsync(2000);
    await disconnectClass(app);
    check.resolve(json(200, CONNECTED));
    await vi.advanceTimersByTimeAsync(200_000);
    expect(app.store.get().class.connection).toEqual(disconnectedClassConnection);
    expect(count(transport, "GET /api/class/connection")).toBe(1);
    expect(count(transport, "GET /me")).toBe(0);
  });

  it("two starts give two polls, each to its own end", async () => {
    const { app, transport } = pollingConsole({ "GET /api/class/connection": () => json(200, NOT_CONNECTED) });
    const first = pollClassConnection(app, session(), []);
    await vi.advanceTimersByTimeAsync(1000);
    const second = pollClassConnection(app, session(), []);
    await vi.advanceTimersByTimeAsync(1000);
    expect(count(transport, "GET /api/class/connection")).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(count(transport, "GET /api/class/connection")).toBe(2);
    await vi.advanceTimersByTimeAsync(120_000);
    await Promise.all([first, second]);
    expect(count(transport, "GET /me")).toBe(2);
    expect(count(transport, "GET /api/class/connection")).toBe(2 * 60 + 2);
  });

  it("a session that ended before the first check sends nothing", async () => {
    const { app, transport } = pollingConsole({});
    void pollClassConnection(app, session(), []);
    signOut(app);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(transport.calls).toEqual([]);
    expect(app.store.get().session.auth.kind).toBe("signed_out");
    expect(app.store.get().status).toEqual({ kind: "idle" });
  });
});
