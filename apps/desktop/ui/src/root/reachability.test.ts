import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { REQUEST_TIMED_OUT_TEXT, SERVICE_UNREACHABLE_TEXT } from "../api/errors";
import { REQUEST_TIME_LIMIT_MS } from "../api/request";
import { json, session, signedInState, testConsole, type Route } from "../testing/fakes";
import type { ConsoleApp } from "./app";
import { disconnectedClassConnection } from "./classState";
import { loadDesktopData } from "./desktopData";
import { forgetRetries, retryNow, watchReachability } from "./reachability";
import { consoleRequest } from "./requests";
import { signOut } from "./sessionEnd";

const CONNECTED = { ...disconnectedClassConnection, connected: true };
const ALPHA = { businessCode: "ALP01", businessName: "Alpha", permissions: { canReadFunds: true, canUpdateFunds: true } };
const DIRECTORY = { businesses: [ALPHA], reconnectRequiredBusinesses: [], activeBusiness: { businessCode: "ALP01", businessName: "Alpha" } };

// A service that can be stopped (every request fails as the transport would
// fail it), stalled (no answer at all) or running; it counts what reached it.
function service() {
  let mode: "up" | "down" | "stalled" = "up";
  const reached: string[] = [];
  const routes: Record<string, Route> = {
    "GET /me": () => json(200, { email: "ada@example.com" }),
    "GET /api/class/connection": () => json(200, CONNECTED),
    "GET /api/class/businesses": () => json(200, DIRECTORY),
  };
  const transport = async (url: string, init: RequestInit): Promise<Response> => {
    if (mode === "down") throw new TypeError("Load failed");
    if (mode === "stalled") return new Promise<Response>(() => undefined);
    const key = `${init.method ?? "GET"} ${new URL(url).pathname}`;
    reached.push(key);
    return routes[key]!(init);
  };
  return { transport, reached, set: (next: typeof mode) => (mode = next) };
}

describe("coming back after the service could not be reached", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function downAtStart() {
    const s = service();
    s.set("down");
    let back: () => void = () => undefined;
    const app = testConsole({ transport: s.transport, watchNetwork: (onBack) => ((back = onBack), () => undefined) }, signedInState());
    watchReachability(app);
    return { app, s, networkBack: () => back() };
  }
  const status = (app: ConsoleApp) => app.store.get().status;

  it("tries again after 2 s, then twice as long each time up to a minute, and comes back by itself", async () => {
    const { app, s } = downAtStart();
    const attempts: number[] = [];
    const transport = s.transport;
    let started = Date.now();
    app.deps.transport = (url, init) => {
      if (new URL(url).pathname === "/me") attempts.push(Date.now() - started);
      return transport(url, init);
    };
    started = Date.now();
    await loadDesktopData(app, session());
    expect(status(app)).toEqual({ kind: "error", message: SERVICE_UNREACHABLE_TEXT, retry: true });
    await vi.advanceTimersByTimeAsync(2000 + 4000 + 8000 + 16000 + 32000 + 60000 + 60000);
    expect(attempts).toEqual([0, 2000, 6000, 14000, 30000, 62000, 122000, 182000]);

    s.set("up");
    await vi.advanceTimersByTimeAsync(60000);
    expect(status(app)).toEqual({ kind: "ready" });
    expect(app.store.get().account.profile?.email).toBe("ada@example.com");
    expect(app.store.get().businesses.selectedBusinessCodes).toEqual(["ALP01"]);
  });

  it.each<[string, (app: ConsoleApp, networkBack: () => void) => void]>([
    ["the network comes back", (_app, networkBack) => networkBack()],
    ["the user presses Retry", (app) => retryNow(app)],
  ])("runs the waiting loads at once when %s", async (_name, act) => {
    const { app, s, networkBack } = downAtStart();
    await loadDesktopData(app, session());
    await vi.advanceTimersByTimeAsync(2000 + 4000 + 8000);
    s.set("up");
    act(app, networkBack);
    await vi.advanceTimersByTimeAsync(0);
    expect(status(app)).toEqual({ kind: "ready" });
  });

  it("an answer to any other request brings back what waits", async () => {
    const { app, s } = downAtStart();
    await loadDesktopData(app, session());
    s.set("up");
    // Something else the console asks (the poll, a user's action) gets an answer.
    expect(status(app).kind).toBe("error");
    await consoleRequest(app, session(), "/api/class/connection");
    await vi.advanceTimersByTimeAsync(0);
    expect(status(app)).toEqual({ kind: "ready" });
    const reachedBefore = s.reached.length;
    await vi.advanceTimersByTimeAsync(120000);
    expect(s.reached.length).toBe(reachedBefore);
  });

  it("a request without an answer is abandoned at 30 s with Retry, and is not tried again by itself", async () => {
    const { app, s } = downAtStart();
    s.set("stalled");
    const load = loadDesktopData(app, session());
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS);
    await load;
    expect(status(app)).toEqual({ kind: "error", message: REQUEST_TIMED_OUT_TEXT, retry: true });
    s.set("up");
    await vi.advanceTimersByTimeAsync(120000);
    expect(status(app).kind).toBe("error");
    retryNow(app);
    await vi.advanceTimersByTimeAsync(0);
    expect(status(app)).toEqual({ kind: "ready" });
  });

  it("nothing of an ended session is tried again", async () => {
    const { app, s } = downAtStart();
    await loadDesktopData(app, session());
    signOut(app);
    s.set("up");
    await vi.advanceTimersByTimeAsync(120000);
    expect(s.reached).toEqual([]);
    forgetRetries(app);
  });
});
