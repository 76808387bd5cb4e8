// The entity list load, the details load and the save against a service
// double that keeps one business context per user, as the service does: a
// funds or fund request for another business than the current context is
// refused. Answers can be held back (deferred) to start operations together.
import { describe, expect, it } from "vitest";
import type { BusinessEntry } from "../root/businessState";
import { toggleBusinessIn } from "../businesses/selection";
import { CLASS_CONNECTION_EXPIRED_TEXT, CLASS_PASSWORD_EXPIRED_TEXT } from "../root/classTexts";
import type { ConsoleApp } from "../root/app";
import { GRANT_RECONNECT_TEXT } from "../root/classTexts";
import { applyClassExpiry } from "../root/transitions";
import { REQUEST_NOT_AUTHORIZED_TEXT } from "../root/failures";
import type { RootState } from "../root/state";
import { SERVICE_UNREACHABLE_TEXT } from "../api/errors";
import { forgetRetries, isWaiting, retryNow } from "../root/reachability";
import { deferred, fakeDialogs, json, settle, testConsole, workspaceState, type Deferred } from "../testing/fakes";
import { closeDetails, discardEdits, loadEntityDetails, openEntity, saveEntityDetails, setFieldEdit } from "./details";
import { loadEntities } from "./list";
import { isSelectedRow, readFundRows } from "./rows";
import type { EntityRow } from "../root/entityState";
import { watchEntities } from "./watch";

const entry = (businessCode: string, businessName: string, canReadFunds = true, canUpdateFunds = true): BusinessEntry => ({
  businessCode,
  businessName,
  permissions: { canReadFunds, canUpdateFunds },
});
const alpha = entry("ALP01", "Alpha Holdings");
const beta = entry("BET02", "Beta Partners", true, false);
const cascade = entry("CAS03", "Cascade Family Office", false, false);
const delta = entry("DEL04", "Delta Advisory Group");

type Answer = () => Response;

// The service double: funds per business, fund records, and one context.
function classService(funds: Record<string, { fundId: string; fundName: string }[]>) {
  let context: string | null = null;
  const log: string[] = [];
  // Requests whose answer the test releases itself, by "METHOD path".
  const held = new Map<string, Deferred<void>>();
  const failures = new Map<string, Answer>();
  const records = new Map<string, unknown>();
  const patched: { path: string; body: unknown; text: string }[] = [];

  const record = (code: string, fundId: string) =>
    records.get(`${code}:${fundId}`) ?? {
      fundId,
      fundName: `Fund ${fundId}`,
      details: { Data: { FundDetails: { Code: fundId, Name: `Fund ${fundId}` }, Link: { Url: "https://class.example" }, Notes: null } },
      permissions: { canUpdate: true },
    };

  const transport = async (url: string, init: RequestInit) => {
    const method = init.method ?? "GET";
    const path = decodeURIComponent(new URL(url).pathname);
    const key = `${method} ${path}`;
    const gate = held.get(key);
    if (gate) {
      held.delete(key);
      await gate.promise;
    }
    // What the service did, in the order it handled the requests.
    log.push(method === "PUT" ? `PUT ${JSON.parse(String(init.body)).businessCode}` : key);
    const failure = failures.get(key);
    if (failure) {
      failures.delete(key);
      return failure();
    }
    if (method === "PUT" && path === "/api/class/business-context") {
      context = JSON.parse(String(init.body)).businessCode;
      return json(200, {});
    }
    const match = /^\/api\/class\/businesses\/([^/]+)\/funds(?:\/([^/]+))?$/.exec(path);
    if (!match) return json(404, { error: "Not found." });
    const [, code, fundId] = match;
    if (context !== code) return json(403, { error: "Entity is inaccessible in the selected business" });
    if (!fundId) return json(200, { businessCode: code, funds: funds[code] ?? [] });
    if (method === "PATCH") {
      const body = JSON.parse(String(init.body));
      patched.push({ path, body, text: String(init.body) });
      const old = record(code, fundId) as { fundName: string; details: { Data?: unknown } };
      // As the service does: the record's name follows FundDetails.Name when that is a text that is not blank.
      const name = (body.fields as { FundDetails?: { Name?: unknown } }).FundDetails?.Name;
      const fundName = typeof name === "string" && name.trim() !== "" ? name : old.fundName;
      const next = { ...old, fundName, details: old.details.Data ? { ...old.details, Data: body.fields } : body.fields };
      records.set(`${code}:${fundId}`, next);
      return json(200, { fund: next });
    }
    return json(200, { fund: record(code, fundId) });
  };
  return {
    transport,
    log,
    patched,
    records,
    hold(key: string) {
      const gate = deferred<void>();
      held.set(key, gate);
      return gate;
    },
    fail(key: string, answer: Answer) {
      failures.set(key, answer);
    },
  };
}

const FUNDS = {
  ALP01: [
    { fundId: "A1", fundName: "Alpha One" },
    { fundId: "A2", fundName: "Alpha Two" },
  ],
  BET02: [{ fundId: "A1", fundName: "Beta One" }],
  DEL04: [{ fundId: "D1", fundName: "Delta One" }],
};

const workspace = (directory: BusinessEntry[], selected: string[], overrides: Partial<RootState> = {}): RootState => ({
  ...workspaceState(directory, [], selected),
  ...overrides,
});

function setup(directory: BusinessEntry[], selected: string[], overrides: Partial<RootState> = {}) {
  const service = classService(FUNDS);
  const app = testConsole({ transport: service.transport }, workspace(directory, selected, overrides));
  return { app, service };
}

const keys = (app: ConsoleApp) => app.store.get().entities.entityRows.map((r) => `${r.businessCode}:${r.fundId}:${r.fundName}`);
const rowOf = (app: ConsoleApp, key: string) => app.store.get().entities.entityRows.find((r) => `${r.businessCode}:${r.fundId}` === key) as EntityRow;

describe("loadEntities", () => {
  it("loads every readable selected business in directory order, each behind its context request", async () => {
    const { app, service } = setup([alpha, beta, cascade, delta], ["DEL04", "CAS03", "ALP01", "BET02"]);
    const held = service.hold("GET /api/class/businesses/DEL04/funds");
    const load = loadEntities(app);
    await settle();
    expect(app.store.get().entities.entitiesLoading).toBe(true);
    held.resolve();
    await load;
    expect(service.log).toEqual([
      "PUT ALP01",
      "GET /api/class/businesses/ALP01/funds",
      "PUT BET02",
      "GET /api/class/businesses/BET02/funds",
      "PUT DEL04",
      "GET /api/class/businesses/DEL04/funds",
    ]);
    expect(keys(app)).toEqual(["ALP01:A1:Alpha One", "ALP01:A2:Alpha Two", "BET02:A1:Beta One", "DEL04:D1:Delta One"]);
    expect(rowOf(app, "BET02:A1").businessName).toBe("Beta Partners");
    expect(app.store.get().entities.entitiesLoading).toBe(false);
  });

  it("with no selection empties the list and removes the banner of a failed list load", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    service.fail("GET /api/class/businesses/ALP01/funds", () => json(502, { error: "Class is unavailable." }));
    await loadEntities(app);
    expect(app.store.get().status).toEqual({ kind: "error", message: "Class is unavailable.", retry: true });
    app.store.update((s) => ({
      ...s,
      businesses: { ...s.businesses, selectedBusinessCodes: [] },
      entities: { ...s.entities, entityRows: [rowFixture()], entitiesLoading: true },
    }));
    await loadEntities(app);
    expect(service.log).toHaveLength(2);
    expect(app.store.get().entities).toMatchObject({ entityRows: [], entitiesLoading: false });
    expect(app.store.get().status).toEqual({ kind: "ready" });
  });

  it("an expired Class connection empties the selection and its banner stays", async () => {
    const { app } = setup([alpha], ["ALP01"]);
    watchEntities(app);
    app.store.update((s) => applyClassExpiry(s, "Class password session expired. Reconnect with username and password."));
    await settle();
    expect(app.store.get().status).toEqual({ kind: "error", message: CLASS_PASSWORD_EXPIRED_TEXT });
    expect(app.store.get().entities.entitiesLoading).toBe(false);
  });

  // [failure, banner, the rows left: those shown before (marked not current), or none]
  it.each<[string, () => Response, RootState["status"], "kept" | "none" | "as they were"]>([
    ["the service's text", () => json(502, { error: "Class is unavailable." }), { kind: "error", message: "Class is unavailable.", retry: true }, "kept"],
    ["a grant to reconnect", () => json(409, { error: "Class OAuth grant must be reconnected for this business." }), { kind: "error", message: GRANT_RECONNECT_TEXT, retry: true }, "kept"],
    ["a session no longer accepted", () => new Response(null, { status: 401 }), { kind: "error", message: REQUEST_NOT_AUTHORIZED_TEXT }, "as they were"],
    ["an expired Class connection", () => json(409, { error: "Class session expired; reconnect Class." }), { kind: "error", message: CLASS_CONNECTION_EXPIRED_TEXT }, "none"],
  ])("a failure on the second of three businesses (%s) shows no partial list", async (_name, answer, banner, rows) => {
    const { app, service } = setup([alpha, beta, delta], ["ALP01", "BET02", "DEL04"]);
    const shownBefore = [rowFixture()];
    app.store.update((s) => ({ ...s, entities: { ...s.entities, entityRows: shownBefore } }));
    service.fail("GET /api/class/businesses/BET02/funds", answer);
    await loadEntities(app);
    expect(service.log).not.toContain("PUT DEL04");
    const state = app.store.get();
    expect(state.status).toEqual(banner);
    expect(state.entities.entitiesLoading).toBe(false);
    if (rows === "none") expect(state.entities.entityRows).toEqual([]);
    else expect(state.entities.entityRows).toBe(shownBefore);
    expect(state.entities.entityRowsCurrent).toBe(rows !== "kept");
  });

  it("a transport failure says so in our words, keeps the rows shown and waits for Retry", async () => {
    const app = testConsole({ transport: () => Promise.reject(new TypeError("Load failed")) }, workspace([alpha], ["ALP01"]));
    const shownBefore = [rowFixture()];
    app.store.update((s) => ({ ...s, entities: { ...s.entities, entityRows: shownBefore } }));
    await loadEntities(app);
    expect(app.store.get().status).toEqual({ kind: "error", message: SERVICE_UNREACHABLE_TEXT, retry: true });
    expect(app.store.get().entities).toMatchObject({ entityRows: shownBefore, entityRowsCurrent: false, entitiesLoading: false });
    expect(isWaiting(app, "entities")).toBe(true);
    forgetRetries(app);
  });

  it("Retry loads the list once the service answers again; its banner goes, another stays", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    service.fail("GET /api/class/businesses/ALP01/funds", () => json(502, { error: "Class is unavailable." }));
    await loadEntities(app);
    expect(app.store.get().status).toMatchObject({ kind: "error", retry: true });
    retryNow(app);
    await settle();
    expect(app.store.get().status).toEqual({ kind: "ready" });
    expect(app.store.get().entities).toMatchObject({ entityRowsCurrent: true, entitiesLoading: false });
    expect(keys(app)).toEqual(["ALP01:A1:Alpha One", "ALP01:A2:Alpha Two"]);

    // A banner the list did not set (a step-up refusal elsewhere, say) is not the list's to remove.
    app.store.update((s) => ({ ...s, status: { kind: "error", message: "Recent sign-in is required." } }));
    await loadEntities(app);
    expect(app.store.get().status).toEqual({ kind: "error", message: "Recent sign-in is required." });
  });

  it("an answer without a funds list fails the load with a message that says so", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    service.fail("GET /api/class/businesses/ALP01/funds", () => json(200, { funds: "nope" }));
    await loadEntities(app);
    expect(app.store.get().status).toEqual({
      kind: "error",
      message: "The entity list of ALP01 from the service could not be used: it has no list of funds.",
      retry: true,
    });
  });

  it("a superseded load changes nothing: not its rows, its failure or the loading flag", async () => {
    const { app, service } = setup([alpha, beta, delta], ["ALP01"]);
    const first = service.hold("GET /api/class/businesses/ALP01/funds");
    service.fail("GET /api/class/businesses/ALP01/funds", () => json(500, { error: "old failure" }));
    const older = loadEntities(app);
    await settle();
    app.store.update((s) => ({ ...s, businesses: { ...s.businesses, selectedBusinessCodes: ["DEL04"] } }));
    const deltaHeld = service.hold("GET /api/class/businesses/DEL04/funds");
    const newer = loadEntities(app);
    first.resolve();
    await older;
    expect(app.store.get().status).toEqual({ kind: "ready" });
    expect(app.store.get().entities.entitiesLoading).toBe(true);
    deltaHeld.resolve();
    await newer;
    expect(keys(app)).toEqual(["DEL04:D1:Delta One"]);
    expect(app.store.get().entities.entitiesLoading).toBe(false);
  });
});

describe("a list loaded again", () => {
  it.each<[string, string, boolean, boolean]>([
    ["after a failure keeps the entity opened from the kept rows, with its edits, while the new rows list it", "A1", false, true],
    ["after a failure closes it when the new rows no longer list it", "A9", false, false],
    ["(a reload) keeps the open entity, with its edits, while the new rows list it", "A1", true, true],
    ["(a reload) closes it when the new rows no longer list it", "A9", true, false],
  ])("%s", async (_name, fundId, current, kept) => {
    const { app } = setup([alpha], ["ALP01"]);
    const open = { selectedEntity: { businessCode: "ALP01", fundId }, detailsOpen: true, fieldEdits: { Name: "typed" }, detailsDirty: true };
    app.store.update((s) => ({ ...s, entities: { ...s.entities, entityRows: [rowFixture()], entityRowsCurrent: current, ...open } }));
    await loadEntities(app);
    const entities = app.store.get().entities;
    expect(keys(app)).toEqual(["ALP01:A1:Alpha One", "ALP01:A2:Alpha Two"]);
    expect(entities.entityRowsCurrent).toBe(true);
    if (kept) expect(entities).toMatchObject(open);
    else expect(entities).toMatchObject({ selectedEntity: null, detailsOpen: false, fieldEdits: {}, detailsDirty: false });
  });

  it("a failed load keeps the rows, marked, and the open entity with its edits", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    const open = { selectedEntity: { businessCode: "ALP01", fundId: "A1" }, detailsOpen: true, fieldEdits: { Name: "typed" }, detailsDirty: true };
    app.store.update((s) => ({ ...s, entities: { ...s.entities, entityRows: [rowFixture()], ...open } }));
    service.fail("GET /api/class/businesses/ALP01/funds", () => json(502, { error: "Class is unavailable right now." }));
    await loadEntities(app);
    expect(app.store.get().entities).toMatchObject({ ...open, entityRows: [rowFixture()], entityRowsCurrent: false });
    expect(app.store.get().status).toMatchObject({ kind: "error", message: "Class is unavailable right now." });
    forgetRetries(app);
  });
});

describe("the business-context queue", () => {
  it("a superseded list load gives up its place: its next business is never asked for", async () => {
    const { app, service } = setup([alpha, beta, delta], ["ALP01", "BET02"]);
    const alphaHeld = service.hold("GET /api/class/businesses/ALP01/funds");
    const older = loadEntities(app);
    await settle();
    app.store.update((s) => ({ ...s, businesses: { ...s.businesses, selectedBusinessCodes: ["DEL04"] } }));
    const newer = loadEntities(app);
    await settle();
    // The newer pair waits for the one in flight instead of splitting it.
    expect(service.log).toEqual(["PUT ALP01"]);
    alphaHeld.resolve();
    await Promise.all([older, newer]);
    expect(service.log).toEqual(["PUT ALP01", "GET /api/class/businesses/ALP01/funds", "PUT DEL04", "GET /api/class/businesses/DEL04/funds"]);
    expect(keys(app)).toEqual(["DEL04:D1:Delta One"]);
  });

  it("a details load and a list load started together never split each other's pair", async () => {
    const { app, service } = setup([alpha, beta], ["ALP01", "BET02"]);
    await loadEntities(app);
    service.log.length = 0;
    const putHeld = service.hold("PUT /api/class/business-context");
    app.store.update((s) => ({ ...s, entities: { ...s.entities, selectedEntity: { businessCode: "BET02", fundId: "A1" } } }));
    const details = loadEntityDetails(app);
    const list = loadEntities(app);
    await settle();
    putHeld.resolve();
    await Promise.all([details, list]);
    expect(service.log).toEqual([
      "PUT BET02",
      "GET /api/class/businesses/BET02/funds/A1",
      "PUT ALP01",
      "GET /api/class/businesses/ALP01/funds",
      "PUT BET02",
      "GET /api/class/businesses/BET02/funds",
    ]);
    expect(app.store.get().status).toEqual({ kind: "ready" });
    expect(keys(app)).toHaveLength(3);
  });

  it("a save whose context request is still under way when the selection changes is still sent", async () => {
    const { app, service } = setup([alpha, beta, delta], ["DEL04"]);
    await loadEntities(app);
    openEntity(app, rowOf(app, "DEL04:D1"));
    await loadEntityDetails(app);
    setFieldEdit(app, "FundDetails.Name", "Renamed");
    const putHeld = service.hold("PUT /api/class/business-context");
    service.log.length = 0;
    const save = saveEntityDetails(app);
    await settle();
    closeDetails(app);
    // The directory changes under the save (a Class poll, say): the list of another business loads.
    app.store.update((state) => toggleBusinessIn(state, alpha));
    const list = loadEntities(app);
    putHeld.resolve();
    await Promise.all([save, list]);
    expect(service.patched).toHaveLength(1);
    expect(service.log.slice(0, 2)).toEqual(["PUT DEL04", "PATCH /api/class/businesses/DEL04/funds/D1"]);
  });

  it("a save and a list reload for another business both succeed; the save's answer no longer applies", async () => {
    const { app, service } = setup([alpha, beta, delta], ["DEL04"]);
    await loadEntities(app);
    openEntity(app, rowOf(app, "DEL04:D1"));
    await loadEntityDetails(app);
    setFieldEdit(app, "FundDetails.Name", "Renamed");
    const patchHeld = service.hold("PATCH /api/class/businesses/DEL04/funds/D1");
    service.log.length = 0;
    const save = saveEntityDetails(app);
    await settle();
    closeDetails(app);
    app.store.update((state) => toggleBusinessIn(state, alpha));
    const list = loadEntities(app);
    patchHeld.resolve();
    await Promise.all([save, list]);
    expect(service.log).toEqual([
      "PUT DEL04",
      "PATCH /api/class/businesses/DEL04/funds/D1",
      "PUT ALP01",
      "GET /api/class/businesses/ALP01/funds",
      "PUT DEL04",
      "GET /api/class/businesses/DEL04/funds",
    ]);
    expect(service.patched).toHaveLength(1);
    const state = app.store.get();
    expect(state.status).toEqual({ kind: "ready" });
    expect(state.entities).toMatchObject({ selectedEntity: null, entityDetails: null, detailsSaving: false });
  });
});

function rowFixture(): EntityRow {
  return { businessCode: "ALP01", businessName: "Alpha Holdings", fundId: "A1", fundName: "Alpha One", entityType: "SMSF", status: "Active" };
}

describe("opening and loading an entity", () => {
  it("loads the record and opens the panel; the same row again opens it without a request", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    watchEntities(app);
    openEntity(app, rowFixture());
    expect(app.store.get().entities.detailsLoading).toBe(true);
    await settle();
    expect(app.store.get().entities).toMatchObject({ detailsOpen: true, detailsLoading: false, detailsError: null });
    expect(app.store.get().entities.entityDetails?.fundId).toBe("A1");
    closeDetails(app);
    setFieldEdit(app, "Notes", "kept");
    const requests = service.log.length;
    openEntity(app, rowFixture());
    await settle();
    expect(service.log).toHaveLength(requests);
    expect(app.store.get().entities).toMatchObject({ detailsOpen: true, fieldEdits: { Notes: "kept" } });
  });

  it("two rows of one fundId are two rows: each is selected and opened by itself", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    watchEntities(app);
    const [first, second] = readFundRows({ funds: [{ fundId: "A1", fundName: "One" }, { fundId: "A1", fundName: "One again" }] }, alpha);
    openEntity(app, second);
    await settle();
    const selected = () => app.store.get().entities.selectedEntity;
    expect([isSelectedRow(selected(), first), isSelectedRow(selected(), second)]).toEqual([false, true]);
    expect(app.store.get().entities).toMatchObject({ detailsOpen: true, entityDetails: { fundId: "A1" } });
    closeDetails(app);
    const requests = service.log.length;
    openEntity(app, second);
    await settle();
    expect(service.log).toHaveLength(requests);
    closeDetails(app);
    openEntity(app, first);
    await settle();
    expect([isSelectedRow(selected(), first), isSelectedRow(selected(), second)]).toEqual([true, false]);
    expect(service.log.length).toBeGreaterThan(requests);
    expect(app.store.get().entities).toMatchObject({ detailsOpen: true, entityDetails: { fundId: "A1" } });
  });

  it("a failed first load keeps the message; opening the same row again loads it again", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    watchEntities(app);
    service.fail("GET /api/class/businesses/ALP01/funds/A1", () => json(404, { error: "Fund not found." }));
    openEntity(app, rowFixture());
    await settle();
    // The panel opened at the click and holds the message.
    expect(app.store.get().entities).toMatchObject({ detailsError: "Fund not found.", entityDetails: null, detailsOpen: true });
    openEntity(app, rowFixture());
    await settle();
    expect(service.log.filter((l) => l.endsWith("/funds/A1"))).toHaveLength(2);
    expect(app.store.get().entities).toMatchObject({ detailsError: null, detailsOpen: true });
  });

  it("a transport failure says so in our words; an answer without a record says so", async () => {
    const app = testConsole({ transport: () => Promise.reject(42) }, workspace([alpha], ["ALP01"]));
    app.store.update((s) => ({ ...s, entities: { ...s.entities, selectedEntity: { businessCode: "ALP01", fundId: "A1" } } }));
    await loadEntityDetails(app);
    expect(app.store.get().entities.detailsError).toBe(SERVICE_UNREACHABLE_TEXT);
    forgetRetries(app);

    const { app: other, service } = setup([alpha], ["ALP01"]);
    service.fail("GET /api/class/businesses/ALP01/funds/A1", () => json(200, { fund: "x" }));
    other.store.update((s) => ({ ...s, entities: { ...s.entities, selectedEntity: { businessCode: "ALP01", fundId: "A1" } } }));
    await loadEntityDetails(other);
    expect(other.store.get().entities.detailsError).toBe(
      "The entity details from the service could not be used: the answer holds no entity record.",
    );
  });

  it("opening another row: the panel opens at once, loading, with nothing of the record before", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    watchEntities(app);
    openEntity(app, rowFixture());
    await settle();
    setFieldEdit(app, "Notes", "typed");
    closeDetails(app);
    const dialogs = fakeDialogs(() => true);
    app.deps.dialogs = dialogs;
    const held = service.hold("GET /api/class/businesses/ALP01/funds/A2");
    await openEntity(app, { ...rowFixture(), fundId: "A2" });
    expect(dialogs.asked.map((q) => q.title)).toEqual(["Discard unsaved changes?"]);
    expect(app.store.get().entities).toMatchObject({ detailsOpen: true, detailsLoading: true, entityDetails: null, fieldEdits: {}, detailsDirty: false });
    held.resolve();
    await settle();
    expect(app.store.get().entities.entityDetails?.fundId).toBe("A2");
  });

  it("opening another row while one loads: only the newest record is shown", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    watchEntities(app);
    const firstHeld = service.hold("GET /api/class/businesses/ALP01/funds/A1");
    openEntity(app, rowFixture());
    await settle();
    openEntity(app, { ...rowFixture(), fundId: "A2" });
    firstHeld.resolve();
    await settle();
    expect(app.store.get().entities.entityDetails?.fundId).toBe("A2");
    // The first request was already under way; its answer came last and was dropped.
    expect(service.log.filter((l) => l.startsWith("GET"))).toEqual([
      "GET /api/class/businesses/ALP01/funds/A1",
      "GET /api/class/businesses/ALP01/funds/A2",
    ]);
    expect(app.store.get().entities.detailsLoading).toBe(false);
  });

  it("a row whose fundId is a number opens like any other, the id sent as its text", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    service.fail("GET /api/class/businesses/ALP01/funds", () => json(200, { funds: [{ fundId: 7, fundName: "Seven" }] }));
    service.fail("GET /api/class/businesses/ALP01/funds/7", () =>
      new Response('{"fund":{"fundId":7,"fundName":"Seven","details":{"Name":"Seven"},"permissions":{"canUpdate":true}}}', { status: 200 }),
    );
    watchEntities(app);
    await loadEntities(app);
    const [row] = app.store.get().entities.entityRows;
    expect(row!.fundId).toBe("7");
    openEntity(app, row!);
    await settle();
    expect(service.log).toContain("GET /api/class/businesses/ALP01/funds/7");
    expect(app.store.get().entities).toMatchObject({ detailsError: null, detailsOpen: true, entityDetails: { fundId: "7", fundName: "Seven" } });
    // The same row again shows the record in hand.
    closeDetails(app);
    const asked = service.log.length;
    openEntity(app, row!);
    expect(app.store.get().entities.detailsOpen).toBe(true);
    expect(service.log).toHaveLength(asked);
  });

  it.each([".", "..", "%2e%2E", ""])("an entity code %j that would leave its path is refused without a request", async (fundId) => {
    const { app, service } = setup([alpha], ["ALP01"]);
    app.store.update((s) => ({ ...s, entities: { ...s.entities, selectedEntity: { businessCode: "ALP01", fundId } } }));
    await loadEntityDetails(app);
    expect(service.log.filter((l) => l.startsWith("GET"))).toEqual([]);
    expect(app.store.get().entities.detailsError).toBe("This entity's code cannot be used in a request to the service.");
  });
});

describe("saveEntityDetails", () => {
  async function opened(directory = [alpha], code = "ALP01") {
    const { app, service } = setup(directory, [code]);
    watchEntities(app);
    openEntity(app, { ...rowFixture(), businessCode: code });
    await settle();
    return { app, service };
  }

  it("numbers go back as the service wrote them; an edited integer beyond 2^53 keeps its digits", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    const details = '{"Data":{"Ledger":9007199254740993,"Ratio":2.5e-07,"Other":18014398509481985,"Name":"A"},"Version":3}';
    service.fail("GET /api/class/businesses/ALP01/funds/A1", () =>
      new Response(`{"fund":{"fundId":"A1","fundName":"A","details":${details},"permissions":{"canUpdate":true}}}`, { status: 200 }),
    );
    watchEntities(app);
    openEntity(app, rowFixture());
    await settle();
    setFieldEdit(app, "Name", "B");
    setFieldEdit(app, "Other", "18014398509481987");
    await saveEntityDetails(app);
    expect(service.patched[0].text).toBe('{"fields":{"Ledger":9007199254740993,"Ratio":2.5e-07,"Other":18014398509481987,"Name":"B"}}');
  });

  it("sends the edited detail data, never wrapped in Data again, and keeps locked fields", async () => {
    const { app, service } = await opened();
    setFieldEdit(app, "FundDetails.Name", "Renamed");
    setFieldEdit(app, "FundDetails.Code", "HACK");
    setFieldEdit(app, "Link.Url", "https://evil.example");
    await saveEntityDetails(app);
    expect(service.log.slice(-2)).toEqual(["PUT ALP01", "PATCH /api/class/businesses/ALP01/funds/A1"]);
    expect(service.patched[0].body).toEqual({
      fields: { FundDetails: { Code: "A1", Name: "Renamed" }, Link: { Url: "https://class.example" }, Notes: null },
    });
    const state = app.store.get().entities;
    expect(state).toMatchObject({ detailsOpen: false, detailsSaving: false, fieldEdits: {}, saveError: null });
    expect((state.entityDetails?.details as { Data: { FundDetails: { Name: string } } }).Data.FundDetails.Name).toBe("Renamed");
    // The same row again shows the saved record without a request.
    const requests = service.log.length;
    openEntity(app, rowFixture());
    await settle();
    expect(service.log).toHaveLength(requests);
    expect(app.store.get().entities.detailsOpen).toBe(true);
  });

  it("does nothing without an edit that differs from the record", async () => {
    const { app, service } = await opened();
    setFieldEdit(app, "FundDetails.Name", "Fund A1");
    await saveEntityDetails(app);
    expect(service.patched).toEqual([]);
  });

  it.each<[string, () => Response, string]>([
    ["the service's refusal", () => json(422, { error: "Name is too long." }), "Name is too long."],
    ["a failure without text", () => json(500, "x"), "Request failed with 500"],
  ])("on %s shows it and keeps the panel and the edits", async (_name, answer, message) => {
    const { app, service } = await opened();
    setFieldEdit(app, "FundDetails.Name", "Renamed");
    service.fail("PATCH /api/class/businesses/ALP01/funds/A1", answer);
    await saveEntityDetails(app);
    expect(app.store.get().entities).toMatchObject({
      saveError: message,
      detailsOpen: true,
      detailsSaving: false,
      fieldEdits: { "FundDetails.Name": "Renamed" },
    });
  });

  describe("edits that do not read as their kind", () => {
    const TYPED = {
      fundId: "A1",
      fundName: "Alpha One",
      details: { Name: "Alpha One", Size: 1250000.5, Active: true, Members: ["Ann", "Bo"], Notes: null },
      permissions: { canUpdate: true },
    };
    async function typed() {
      const { app, service } = setup([alpha], ["ALP01"]);
      service.records.set("ALP01:A1", TYPED);
      watchEntities(app);
      openEntity(app, rowFixture());
      await settle();
      service.log.length = 0;
      return { app, service };
    }

    it.each<[string, Record<string, string>, Record<string, string>]>([
      ["a number with thousands separators", { Size: "1,250,000.50" }, { Size: "Enter a number, such as 1250000.50." }],
      ["a misspelt boolean", { Active: "ture" }, { Active: "Enter true or false." }],
      [
        "a list with a bracket missing",
        { Members: '["Ann","Bo"' },
        { Members: "Enter valid JSON: array item or end of array ']' expected but reached the end of the text." },
      ],
      [
        "several, beside a good edit",
        { Name: "Renamed", Size: "NaN", Active: "yes" },
        { Size: "Enter a number, such as 1250000.50.", Active: "Enter true or false." },
      ],
    ])("%s: nothing is sent, each field says why, the edits stay", async (_name, edits, errors) => {
      const { app, service } = await typed();
      for (const [path, text] of Object.entries(edits)) setFieldEdit(app, path, text);
      await saveEntityDetails(app);
      expect(service.log).toEqual([]);
      expect(app.store.get().entities).toMatchObject({ fieldErrors: errors, fieldEdits: edits, detailsOpen: true, detailsSaving: false, saveError: null });
      expect(service.records.get("ALP01:A1")).toBe(TYPED);
    });

    it("a field's message goes once its text reads; the save then sends the values, not the texts", async () => {
      const { app, service } = await typed();
      setFieldEdit(app, "Size", "1,250,000.50");
      setFieldEdit(app, "Active", "ture");
      await saveEntityDetails(app);
      setFieldEdit(app, "Size", "1250000.75");
      expect(app.store.get().entities.fieldErrors).toEqual({ Active: "Enter true or false." });
      setFieldEdit(app, "Active", "tru");
      expect(app.store.get().entities.fieldErrors).toEqual({ Active: "Enter true or false." });
      setFieldEdit(app, "Active", "FALSE");
      expect(app.store.get().entities.fieldErrors).toEqual({});
      await saveEntityDetails(app);
      expect(service.patched[0]?.body).toEqual({ fields: { ...TYPED.details, Size: 1250000.75, Active: false } });
    });

    it("Discard drops the edits and their messages", async () => {
      const { app } = await typed();
      setFieldEdit(app, "Size", "lots");
      await saveEntityDetails(app);
      discardEdits(app);
      expect(app.store.get().entities).toMatchObject({ fieldEdits: {}, fieldErrors: {}, detailsDirty: false });
    });
  });

  it("after a save the record's rows show the service's answer at once, without loading the list again", async () => {
    const { app, service } = setup([alpha], ["ALP01"]);
    watchEntities(app);
    await loadEntities(app);
    const before = app.store.get().entities.entityRows;
    openEntity(app, rowOf(app, "ALP01:A1"));
    await settle();
    service.log.length = 0;
    setFieldEdit(app, "FundDetails.Name", "Alpha Renamed");
    await saveEntityDetails(app);
    expect(service.log).toEqual(["PUT ALP01", "PATCH /api/class/businesses/ALP01/funds/A1"]);
    const rows = app.store.get().entities.entityRows;
    expect(keys(app)).toEqual(["ALP01:A1:Alpha Renamed", "ALP01:A2:Alpha Two"]);
    expect(rows[1]).toBe(before[1]);
  });

  it("text typed while the save runs stays as an edit of the saved record, and the panel stays", async () => {
    const { app, service } = await opened();
    setFieldEdit(app, "FundDetails.Name", "Renamed");
    const held = service.hold("PATCH /api/class/businesses/ALP01/funds/A1");
    const save = saveEntityDetails(app);
    await settle();
    setFieldEdit(app, "Notes", "typed meanwhile");
    held.resolve();
    await save;
    expect(app.store.get().entities).toMatchObject({
      fieldEdits: { Notes: "typed meanwhile" },
      detailsDirty: true,
      detailsOpen: true,
      detailsSaving: false,
    });
    expect(service.patched[0]?.body).toMatchObject({ fields: { Notes: null, FundDetails: { Name: "Renamed" } } });
  });

  it("a save that fails once another record is open says in the banner whose changes were not saved", async () => {
    const { app, service } = await opened();
    setFieldEdit(app, "FundDetails.Name", "Renamed");
    service.fail("PATCH /api/class/businesses/ALP01/funds/A1", () => json(422, { error: "Name is too long." }));
    const held = service.hold("PATCH /api/class/businesses/ALP01/funds/A1");
    const save = saveEntityDetails(app);
    await settle();
    closeDetails(app);
    // Opened by a path that asks nothing (the save's edits wait for its end otherwise).
    app.store.update((s) => ({ ...s, entities: { ...s.entities, selectedEntity: { businessCode: "ALP01", fundId: "A2" } } }));
    held.resolve();
    await save;
    expect(app.store.get().status).toEqual({ kind: "error", message: "Your changes to Fund A1 (A1) were not saved. Name is too long." });
    expect(app.store.get().entities.saveError).toBeNull();
  });

  it("closing the panel during a save does not stop it; its success still empties the edits", async () => {
    const { app, service } = await opened();
    setFieldEdit(app, "FundDetails.Name", "Renamed");
    const held = service.hold("PATCH /api/class/businesses/ALP01/funds/A1");
    const save = saveEntityDetails(app);
    await settle();
    expect(app.store.get().entities.detailsSaving).toBe(true);
    closeDetails(app);
    held.resolve();
    await save;
    expect(app.store.get().entities).toMatchObject({ fieldEdits: {}, detailsOpen: false, detailsSaving: false });
    expect(service.patched).toHaveLength(1);
  });
});
