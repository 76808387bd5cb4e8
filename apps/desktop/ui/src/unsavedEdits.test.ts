// Unsaved edits of an open entity, against every action of the user that would
// drop them, through the areas' own actions: with edits the action asks first
// (Keep editing cancels it and brings the details panel back with the edits;
// Discard lets it go on); without edits it goes on at once, asking nothing.
import { describe, expect, it } from "vitest";
import { deleteAccount } from "./account/deletion";
import { toggleBusiness } from "./businesses/selection";
import { disconnectClass, startClassOauthConnect } from "./class/actions";
import { openEntity, saveEntityDetails, setFieldEdit } from "./entities/details";
import type { ConsoleApp } from "./root/app";
import type { BusinessEntry } from "./root/businessState";
import { disconnectedClassConnection } from "./root/classState";
import { closeRequested } from "./root/closing";
import type { EntityRow } from "./root/entityState";
import { signOut } from "./root/sessionEnd";
import { initialRootState, type RootState } from "./root/state";
import { DISCARD_TITLE } from "./root/unsavedEdits";
import {
  deferred,
  fakeCloseRequests,
  fakeDialogs,
  fakeTransport,
  json,
  settle,
  signedInState,
  testConsole,
  type Route,
} from "./testing/fakes";

const alpha: BusinessEntry = { businessCode: "ALP01", businessName: "Alpha", permissions: { canReadFunds: true, canUpdateFunds: true } };
const beta: BusinessEntry = { businessCode: "BET02", businessName: "Beta", permissions: { canReadFunds: true, canUpdateFunds: false } };
const row = (fundId: string, fundName: string): EntityRow => ({
  businessCode: "ALP01",
  businessName: "Alpha",
  fundId,
  fundName,
  entityType: "SMSF",
  status: "Active",
});
const ROWS = [row("A1", "Alpha One"), row("A2", "Alpha Two")];
const RECORD = { fundId: "A1", fundName: "Alpha One", details: { Name: "Alpha One", Size: 3 }, permissions: { canUpdate: true } };

// Class connected, Alpha selected, its record A1 loaded; the panel closed.
function workspace(): RootState {
  const state = signedInState();
  return {
    ...state,
    status: { kind: "ready" },
    class: { ...state.class, connection: { ...disconnectedClassConnection, connected: true, isSingleBusinessGrant: true } },
    businesses: { ...initialRootState.businesses, businessDirectory: [alpha, beta], selectedBusinessCodes: ["ALP01"] },
    entities: { ...initialRootState.entities, entityRows: ROWS, selectedEntity: { businessCode: "ALP01", fundId: "A1" }, entityDetails: RECORD },
  };
}

const routes: Record<string, Route> = {
  "DELETE /api/class/connection": () => json(200, {}),
  "POST /api/class/connection": () => json(200, { authorizationUrl: "https://class.example/authorize" }),
  "DELETE /me": () => new Response(null, { status: 204 }),
  "PUT /api/class/business-context": () => json(200, {}),
};

function setup(answers: boolean[]) {
  const transport = fakeTransport(routes);
  const dialogs = fakeDialogs(() => answers.shift() ?? false);
  const closeRequests = fakeCloseRequests();
  const app = testConsole({ transport, dialogs, closeRequests }, workspace());
  return { app, transport, dialogs, closeRequests };
}

type World = ReturnType<typeof setup>;
const sent = ({ transport }: World) => transport.calls.map((call) => `${call.init.method} ${new URL(call.url).pathname}`);

// [action, what the user does, whether it happened]
const ACTIONS: [string, (app: ConsoleApp, world: World) => Promise<void>, (world: World) => boolean][] = [
  ["opening another record", (app) => openEntity(app, ROWS[1]!), ({ app }) => app.store.get().entities.selectedEntity?.fundId === "A2"],
  [
    "changing the business selection",
    (app) => toggleBusiness(app, beta),
    ({ app }) => app.store.get().businesses.selectedBusinessCodes.includes("BET02"),
  ],
  ["disconnecting Class", (app) => disconnectClass(app), (world) => sent(world).includes("DELETE /api/class/connection")],
  ["connecting another business", (app) => startClassOauthConnect(app), (world) => sent(world).includes("POST /api/class/connection")],
  ["signing out", (app) => signOut(app), ({ app }) => app.store.get().session.auth.kind === "signed_out"],
  ["deleting the account", (app) => deleteAccount(app), (world) => sent(world).includes("DELETE /me")],
  ["closing the window", (app) => closeRequested(app), ({ closeRequests }) => closeRequests.quits === 1],
];

describe("an action that would drop unsaved edits", () => {
  describe.each(ACTIONS)("%s", (_name, act, happened) => {
    it("with edits asks; Keep editing cancels it and shows the panel again with the edits", async () => {
      const world = setup([false]);
      const { app, dialogs } = world;
      setFieldEdit(app, "Name", "Renamed");
      await act(app, world);
      await settle();
      expect(dialogs.asked).toEqual([
        expect.objectContaining({ title: DISCARD_TITLE, confirmLabel: "Discard", cancelLabel: "Keep editing" }),
      ]);
      expect(dialogs.asked[0]!.message).toMatch(/^Your changes to Alpha One \(A1\) have not been saved\. \w/);
      expect(happened(world)).toBe(false);
      expect(app.store.get().entities).toMatchObject({
        selectedEntity: { fundId: "A1" },
        detailsOpen: true,
        fieldEdits: { Name: "Renamed" },
        detailsDirty: true,
      });
    });

    it("with edits asks; Discard lets it go on", async () => {
      // The account deletion asks its own question next, answered Delete.
      const world = setup([true, true]);
      setFieldEdit(world.app, "Name", "Renamed");
      await act(world.app, world);
      await settle();
      expect(world.dialogs.asked[0]?.title).toBe(DISCARD_TITLE);
      expect(happened(world)).toBe(true);
    });

    it("without edits goes on at once, asking nothing; an edit typed back to its loaded text is no edit", async () => {
      const world = setup([true]);
      setFieldEdit(world.app, "Name", "Renamed");
      setFieldEdit(world.app, "Name", "Alpha One");
      await act(world.app, world);
      await settle();
      expect(world.dialogs.asked.map((q) => q.title)).not.toContain(DISCARD_TITLE);
      expect(happened(world)).toBe(true);
    });
  });

  it("closing the details panel and opening the same record again keep the edits without a question", async () => {
    const { app, dialogs } = setup([]);
    setFieldEdit(app, "Name", "Renamed");
    await openEntity(app, ROWS[0]!);
    expect(dialogs.asked).toEqual([]);
    expect(app.store.get().entities).toMatchObject({ detailsOpen: true, fieldEdits: { Name: "Renamed" } });
  });

  it("a second close request while the question is up opens no second box; Discard then quits once", async () => {
    const answer = deferred<boolean>();
    const dialogs = fakeDialogs(() => answer.promise);
    const closeRequests = fakeCloseRequests();
    const app = testConsole({ dialogs, closeRequests }, workspace());
    setFieldEdit(app, "Name", "Renamed");
    const first = closeRequested(app);
    await settle();
    await closeRequested(app);
    await signOut(app);
    expect(dialogs.asked).toHaveLength(1);
    answer.resolve(true);
    await first;
    expect(closeRequests.quits).toBe(1);
  });

  it("a box that cannot be shown keeps the edits and the app", async () => {
    const closeRequests = fakeCloseRequests();
    const dialogs = { confirm: async () => Promise.reject("The dialog service is not available.") };
    const app = testConsole({ dialogs, closeRequests }, workspace());
    setFieldEdit(app, "Name", "Renamed");
    await closeRequested(app);
    expect(closeRequests.quits).toBe(0);
    expect(app.store.get().entities).toMatchObject({ detailsOpen: true, fieldEdits: { Name: "Renamed" } });
  });
});

describe("an action while a save is under way", () => {
  it.each<[string, Route, boolean, number]>([
    ["saved: goes on without a question", () => json(200, { fund: { ...RECORD, details: { Name: "Renamed", Size: 3 } } }), false, 1],
    ["not saved: the edits are unsaved again, and it asks", () => json(500, { error: "Class refused the change." }), true, 0],
  ])("waits for the save's end; %s", async (_name, answer, asks, quits) => {
    const patch = deferred<void>();
    const transport = fakeTransport({
      ...routes,
      "PATCH /api/class/businesses/ALP01/funds/A1": async (init) => {
        await patch.promise;
        return answer(init);
      },
    });
    const dialogs = fakeDialogs(() => false);
    const closeRequests = fakeCloseRequests();
    const app = testConsole({ transport, dialogs, closeRequests }, workspace());
    setFieldEdit(app, "Name", "Renamed");
    const save = saveEntityDetails(app);
    await settle();
    const close = closeRequested(app);
    await settle();
    expect(dialogs.asked).toEqual([]);
    expect(closeRequests.quits).toBe(0);
    patch.resolve();
    await Promise.all([save, close]);
    expect(dialogs.asked.length > 0).toBe(asks);
    expect(closeRequests.quits).toBe(quits);
  });
});
