// The business-context queue against a service that keeps one context per
// user and answers a request only when the test lets it (or never).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { REQUEST_TIME_LIMIT_MS } from "../api/request";
import { deferred, json, session, signedInState, testConsole, type Deferred } from "../testing/fakes";
import type { ConsoleApp } from "./app";
import { clearContextQueue, inBusinessContext } from "./contextQueue";
import { beginLoad, isStaleAnswer, type LoadTicket } from "./loads";
import { consoleRequest } from "./requests";

function contextService() {
  let context: string | null = null;
  const log: string[] = [];
  const held = new Map<string, Deferred<void>>();
  const transport = async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname;
    const what = init.method === "PUT" ? `PUT ${JSON.parse(String(init.body)).businessCode}` : `GET ${path}`;
    log.push(what);
    const gate = held.get(what);
    if (gate) await gate.promise;
    if (init.method === "PUT") {
      context = JSON.parse(String(init.body)).businessCode;
      return json(200, {});
    }
    // A read holds only for the business of the context in place.
    const business = /\/businesses\/([^/]+)\//.exec(path)?.[1];
    return business === context ? json(200, { read: path }) : json(403, { error: "Entity is inaccessible in the selected business" });
  };
  return {
    transport,
    log,
    // The next request logged as `what` waits for the gate (a gate never opened stalls it).
    hold(what: string) {
      const gate = deferred<void>();
      held.set(what, gate);
      return gate;
    },
  };
}

// One pair: the context for `code`, then a read of one of its funds.
function pair(app: ConsoleApp, code: string, fund: string, ticket: LoadTicket = beginLoad(app, `read ${code} ${fund}`)) {
  const outcome = inBusinessContext(app, session(), code, ticket, () =>
    consoleRequest(app, session(), `/api/class/businesses/${code}/funds/${fund}`),
  );
  const seen: { value?: unknown; failure?: unknown } = {};
  outcome.then(
    (value) => (seen.value = value),
    (failure) => (seen.failure = failure),
  );
  return seen;
}

describe("the business-context queue", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function setup() {
    const service = contextService();
    const app = testConsole({ transport: service.transport }, signedInState());
    return { app, service };
  }

  it("runs pairs of one business side by side: a stalled read does not hold up the next", async () => {
    const { app, service } = setup();
    service.hold("GET /api/class/businesses/DEL04/funds/D1");
    const stalled = pair(app, "DEL04", "D1");
    await vi.advanceTimersByTimeAsync(0);
    const next = pair(app, "DEL04", "D2");
    await vi.advanceTimersByTimeAsync(0);
    expect(next.value).toEqual({ read: "/api/class/businesses/DEL04/funds/D2" });
    expect(stalled).toEqual({});
  });

  it("a pair for another business waits until the pending ones end, never splitting them", async () => {
    const { app, service } = setup();
    const gate = service.hold("GET /api/class/businesses/ALP01/funds/A1");
    const first = pair(app, "ALP01", "A1");
    await vi.advanceTimersByTimeAsync(0);
    const other = pair(app, "BET02", "B1");
    await vi.advanceTimersByTimeAsync(0);
    expect(service.log).toEqual(["PUT ALP01", "GET /api/class/businesses/ALP01/funds/A1"]);
    gate.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(first.value).toEqual({ read: "/api/class/businesses/ALP01/funds/A1" });
    expect(other.value).toEqual({ read: "/api/class/businesses/BET02/funds/B1" });
    expect(service.log.slice(2)).toEqual(["PUT BET02", "GET /api/class/businesses/BET02/funds/B1"]);
  });

  it("a pair for another business waits at most until a stalled one is abandoned at the time limit", async () => {
    const { app, service } = setup();
    service.hold("GET /api/class/businesses/ALP01/funds/A1");
    const stalled = pair(app, "ALP01", "A1");
    await vi.advanceTimersByTimeAsync(0);
    const other = pair(app, "BET02", "B1");
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 1);
    expect(other).toEqual({});
    await vi.advanceTimersByTimeAsync(1);
    expect(stalled.failure).toMatchObject({ name: "RequestTimedOutError" });
    expect(other.value).toEqual({ read: "/api/class/businesses/BET02/funds/B1" });
  });

  it("a waiting pair whose load is overtaken is dropped without sending anything", async () => {
    const { app, service } = setup();
    const gate = service.hold("GET /api/class/businesses/ALP01/funds/A1");
    pair(app, "ALP01", "A1");
    await vi.advanceTimersByTimeAsync(0);
    const older = pair(app, "BET02", "B1", beginLoad(app, "list"));
    await vi.advanceTimersByTimeAsync(0);
    // A newer load of the same kind: the older one's pair goes as soon as the queue moves.
    const newer = pair(app, "DEL04", "D1", beginLoad(app, "list"));
    await vi.advanceTimersByTimeAsync(0);
    expect(isStaleAnswer(older.failure)).toBe(true);
    gate.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(newer.value).toEqual({ read: "/api/class/businesses/DEL04/funds/D1" });
    expect(service.log).not.toContain("PUT BET02");
  });

  it("is emptied when the session ends: waiting pairs are dropped and a stalled one holds nothing up", async () => {
    const { app, service } = setup();
    service.hold("GET /api/class/businesses/ALP01/funds/A1");
    pair(app, "ALP01", "A1");
    await vi.advanceTimersByTimeAsync(0);
    const waiting = pair(app, "BET02", "B1");
    await vi.advanceTimersByTimeAsync(0);
    clearContextQueue(app);
    await vi.advanceTimersByTimeAsync(0);
    expect(isStaleAnswer(waiting.failure)).toBe(true);
    // The next session's first pair starts at once.
    const next = pair(app, "DEL04", "D1");
    await vi.advanceTimersByTimeAsync(0);
    expect(next.value).toEqual({ read: "/api/class/businesses/DEL04/funds/D1" });
    expect(service.log).not.toContain("PUT BET02");
  });
});
