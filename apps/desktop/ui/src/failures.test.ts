// Every failure kind in every area, through the areas' own operations and the
// root's one failure path: where the user reads what, whether the session and
// the workspace stay, and whether the failed load waits to run again.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deleteAccount } from "./account/deletion";
import { REQUEST_TIMED_OUT_TEXT, SERVICE_UNREACHABLE_TEXT } from "./api/errors";
import { REQUEST_TIME_LIMIT_MS } from "./api/request";
import { pollClassConnection } from "./class/poll";
import { loadEntityDetails, openEntity, saveEntityDetails, setFieldEdit } from "./entities/details";
import { loadEntities } from "./entities/list";
import type { ConsoleApp } from "./root/app";
import type { BusinessEntry } from "./root/businessState";
import { disconnectedClassConnection } from "./root/classState";
import { CLASS_CONNECTION_EXPIRED_TEXT, GRANT_RECONNECT_TEXT } from "./root/classTexts";
import { loadDesktopData } from "./root/desktopData";
import type { EntityRow } from "./root/entityState";
import { REQUEST_NOT_AUTHORIZED_TEXT } from "./root/failures";
import { isWaiting } from "./root/reachability";
import { initialRootState, type RootState } from "./root/state";
import { fakeDialogs, json, session, signedInState, testConsole, type Route } from "./testing/fakes";

const STEP_UP = "Recent sign-in is required for this action. Sign in again to continue.";
const SERVICE_TEXT = "Something went wrong on the Orvane service.";
const alpha: BusinessEntry = { businessCode: "ALP01", businessName: "Alpha", permissions: { canReadFunds: true, canUpdateFunds: true } };
const row: EntityRow = { businessCode: "ALP01", businessName: "Alpha", fundId: "A1", fundName: "Alpha One", entityType: "SMSF", status: "Active" };
const RECORD = { fundId: "A1", fundName: "Alpha One", details: { Name: "Alpha One" }, permissions: { canUpdate: true } };
const CONNECTED = { ...disconnectedClassConnection, connected: true };

// The failure kinds, each as the transport meets it. `app` is the console the
// answer belongs to (a stale answer arrives after its session has moved on).
type Kind = "stale" | "bare 401" | "step-up" | "Class expired" | "grant" | "transport" | "time-out" | "500 text" | "500 HTML";
const failures: Record<Kind, (app: () => ConsoleApp) => Route> = {
  stale: (app) => () => {
    app().store.update((s) => ({ ...s, session: { ...s.session, generation: s.session.generation + 1 } }));
    return json(500, { error: "late" });
  },
  "bare 401": () => () => new Response(null, { status: 401 }),
  "step-up": () => () => json(403, { error: STEP_UP, code: "step_up_required" }),
  "Class expired": () => () => json(409, { error: "Class session expired; reconnect Class to continue.", code: "class_session_expired" }),
  grant: () => () => json(409, { error: "The Class OAuth grant must be reconnected.", code: "class_grant_reconnect_required" }),
  transport: () => () => Promise.reject(new TypeError("Load failed")),
  "time-out": () => () => new Promise<Response>(() => undefined),
  "500 text": () => () => json(500, { error: SERVICE_TEXT }),
  "500 HTML": () => () => new Response("<html><body><h1>Internal Server Error</h1></body></html>", { status: 500 }),
};

const workspace: RootState = {
  ...signedInState(),
  status: { kind: "ready" },
  class: { ...initialRootState.class, connection: CONNECTED },
  businesses: { ...initialRootState.businesses, businessDirectory: [alpha], selectedBusinessCodes: ["ALP01"] },
  entities: { ...initialRootState.entities, entityRows: [row] },
};

interface Area {
  state: RootState;
  // The routes of the area's operation, the failing one answered by `fail`.
  routes(fail: Route): Record<string, Route>;
  run(app: ConsoleApp): Promise<void>;
  // Where the area shows its own failures, and the kind of load that waits for Retry.
  own?: (state: RootState) => string | null;
  retryKind?: string;
}

const context = { "PUT /api/class/business-context": () => json(200, {}) };
const areas: Record<string, Area> = {
  "desktop data": {
    state: { ...signedInState(), status: { kind: "ready" }, class: { ...initialRootState.class, connection: CONNECTED } },
    routes: (fail) => ({ "GET /me": fail, "GET /api/class/connection": () => json(200, CONNECTED) }),
    run: (app) => loadDesktopData(app, session()),
    retryKind: "desktopData",
  },
  list: {
    state: workspace,
    routes: (fail) => ({ ...context, "GET /api/class/businesses/ALP01/funds": fail }),
    run: (app) => loadEntities(app),
    retryKind: "entities",
  },
  details: {
    state: workspace,
    routes: (fail) => ({ ...context, "GET /api/class/businesses/ALP01/funds/A1": fail }),
    run: (app) => {
      openEntity(app, row);
      return loadEntityDetails(app);
    },
    own: (state) => state.entities.detailsError,
    retryKind: "entityDetails",
  },
  save: {
    state: {
      ...workspace,
      entities: { ...workspace.entities, selectedEntity: { businessCode: "ALP01", fundId: "A1" }, entityDetails: RECORD, detailsOpen: true },
    },
    routes: (fail) => ({ ...context, "PATCH /api/class/businesses/ALP01/funds/A1": fail }),
    run: (app) => {
      setFieldEdit(app, "Name", "Renamed");
      return saveEntityDetails(app);
    },
    own: (state) => state.entities.saveError,
  },
  poll: {
    state: { ...signedInState(), status: { kind: "ready" }, class: { ...initialRootState.class, connection: disconnectedClassConnection } },
    routes: (fail) => ({ "GET /api/class/connection": fail }),
    run: async (app) => {
      void pollClassConnection(app, session(), []);
      await vi.advanceTimersByTimeAsync(2000);
    },
  },
  account: {
    state: { ...signedInState(), status: { kind: "ready" } },
    routes: (fail) => ({ "DELETE /me": fail }),
    run: (app) => deleteAccount(app),
  },
};

// What the user is left with, in one line.
function outcome(app: ConsoleApp, before: RootState, area: Area): string {
  const state = app.store.get();
  if (state.session.auth.kind !== "signed_in") return `signed out: ${state.session.signedOutNotice}`;
  const waits = area.retryKind && isWaiting(app, area.retryKind) ? " (Retry)" : "";
  if (before.class.connection?.connected && state.class.connection?.connected !== true) {
    return `connect panel: ${state.status.kind === "error" ? state.status.message : "-"}`;
  }
  const own = area.own?.(state);
  if (own) return `in the area: ${own}${waits}`;
  if (state.status.kind === "error") return `banner: ${state.status.message}${waits}${state.status.retry ? " [Retry button]" : ""}`;
  return "nothing shown";
}

const banner = (text: string) => `banner: ${text}`;
const retryBanner = (text: string) => `banner: ${text} (Retry) [Retry button]`;
const inArea = (text: string) => `in the area: ${text}`;
const NOTHING = "nothing shown";
const EXPIRED = `connect panel: ${CLASS_CONNECTION_EXPIRED_TEXT}`;

// [kind, desktop data, list, details, save, poll, account]
const table: [Kind, string, string, string, string, string, string][] = [
  ["stale", NOTHING, NOTHING, NOTHING, NOTHING, NOTHING, NOTHING],
  ["bare 401", banner(REQUEST_NOT_AUTHORIZED_TEXT), banner(REQUEST_NOT_AUTHORIZED_TEXT), banner(REQUEST_NOT_AUTHORIZED_TEXT), banner(REQUEST_NOT_AUTHORIZED_TEXT), banner(REQUEST_NOT_AUTHORIZED_TEXT), banner(REQUEST_NOT_AUTHORIZED_TEXT)],
  ["step-up", banner(STEP_UP), banner(STEP_UP), banner(STEP_UP), banner(STEP_UP), banner(STEP_UP), banner(STEP_UP)],
  ["Class expired", EXPIRED, EXPIRED, EXPIRED, EXPIRED, NOTHING, banner("Class session expired; reconnect Class to continue.")],
  ["grant", retryBanner(GRANT_RECONNECT_TEXT), retryBanner(GRANT_RECONNECT_TEXT), `${inArea(GRANT_RECONNECT_TEXT)} (Retry)`, inArea(GRANT_RECONNECT_TEXT), NOTHING, banner("The Class OAuth grant must be reconnected.")],
  ["transport", retryBanner(SERVICE_UNREACHABLE_TEXT), retryBanner(SERVICE_UNREACHABLE_TEXT), `${inArea(SERVICE_UNREACHABLE_TEXT)} (Retry)`, inArea(SERVICE_UNREACHABLE_TEXT), NOTHING, banner(SERVICE_UNREACHABLE_TEXT)],
  ["time-out", retryBanner(REQUEST_TIMED_OUT_TEXT), retryBanner(REQUEST_TIMED_OUT_TEXT), `${inArea(REQUEST_TIMED_OUT_TEXT)} (Retry)`, inArea(REQUEST_TIMED_OUT_TEXT), NOTHING, banner(REQUEST_TIMED_OUT_TEXT)],
  ["500 text", retryBanner(SERVICE_TEXT), retryBanner(SERVICE_TEXT), `${inArea(SERVICE_TEXT)} (Retry)`, inArea(SERVICE_TEXT), NOTHING, banner(SERVICE_TEXT)],
  ["500 HTML", retryBanner("Request failed with 500"), retryBanner("Request failed with 500"), `${inArea("Request failed with 500")} (Retry)`, inArea("Request failed with 500"), NOTHING, banner("Request failed with 500")],
];
const areaNames = ["desktop data", "list", "details", "save", "poll", "account"] as const;

describe("a failure of each kind in each area", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each(table.flatMap(([kind, ...results]) => areaNames.map((area, index) => [kind, area, results[index]!] as const)))(
    "%s in the %s area: %s",
    async (kind, areaName, expected) => {
      const area = areas[areaName]!;
      let app!: ConsoleApp;
      const routes = area.routes(failures[kind](() => app));
      const transport = async (url: string, init: RequestInit) => {
        const route = routes[`${init.method ?? "GET"} ${new URL(url).pathname}`];
        if (!route) throw new Error(`unexpected request ${init.method} ${url}`);
        return route(init);
      };
      app = testConsole({ transport, dialogs: fakeDialogs(() => true), now: () => Date.now() }, area.state);
      const running = area.run(app);
      await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS);
      await running;
      expect(outcome(app, area.state, area)).toBe(expected);
    },
  );
});
