import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import type { BusinessEntry } from "../root/businessState";
import { disconnectedClassConnection } from "../root/classState";
import { forgetRetries } from "../root/reachability";
import { initialRootState, type RootState } from "../root/state";
import { fakeTransport, json, settle, signedInState, testConsole } from "../testing/fakes";
import { byTestId, mountConsole } from "../testing/render";
import { pageShortcut, type ShortcutKeys } from "./shortcuts";

const keys = (key: string, code: string, held: Partial<ShortcutKeys> = {}): ShortcutKeys => ({
  key,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  repeat: false,
  ...held,
});
const ctrl = { ctrlKey: true };

describe("the page's shortcuts", () => {
  // [keys as pressed, the shortcut]
  it.each<[string, ShortcutKeys, ReturnType<typeof pageShortcut>]>([
    ["Ctrl+F", keys("f", "KeyF", ctrl), "find"],
    ["Ctrl+F with Caps Lock", keys("F", "KeyF", ctrl), "find"],
    ["Ctrl+R", keys("r", "KeyR", ctrl), "reload"],
    ["F5", keys("F5", "F5"), "reload"],
    ["Ctrl+F5", keys("F5", "F5", ctrl), "reload"],
    // A Cyrillic or Greek layout: the key's place on a US layout.
    ["Ctrl+А (Cyrillic, the F key)", keys("а", "KeyF", ctrl), "find"],
    ["Ctrl+Κ (Greek, the R key)", keys("ρ", "KeyR", ctrl), "reload"],
    // A Latin layout: the letter, wherever its key is (Dvorak's F is US U).
    ["Ctrl+F on Dvorak", keys("f", "KeyY", ctrl), "find"],
    ["Ctrl+U on Dvorak, where US has F", keys("u", "KeyF", ctrl), null],
    ["F alone", keys("f", "KeyF"), null],
    ["Ctrl+Shift+F", keys("F", "KeyF", { ctrlKey: true, shiftKey: true }), null],
    ["Ctrl+Alt+R", keys("r", "KeyR", { ctrlKey: true, altKey: true }), null],
    ["Super+R", keys("r", "KeyR", { metaKey: true }), null],
    ["Alt+F5", keys("F5", "F5", { altKey: true }), null],
    ["a held Ctrl+R repeating", keys("r", "KeyR", { ctrlKey: true, repeat: true }), null],
    ["a held F5 repeating", keys("F5", "F5", { repeat: true }), null],
    ["a held Ctrl+F repeating", keys("f", "KeyF", { ctrlKey: true, repeat: true }), "find"],
    ["Ctrl+Q (the shell's)", keys("q", "KeyQ", ctrl), null],
    ["Ctrl+W (the shell's)", keys("w", "KeyW", ctrl), null],
    ["Ctrl+0 (the shell's)", keys("0", "Digit0", ctrl), null],
    ["Escape", keys("Escape", "Escape"), null],
  ])("%s", (_name, pressed, shortcut) => {
    expect(pageShortcut(pressed)).toBe(shortcut);
  });
});

const alpha: BusinessEntry = { businessCode: "ALP01", businessName: "Alpha Holdings", permissions: { canReadFunds: true, canUpdateFunds: true } };
const cascade: BusinessEntry = { businessCode: "CAS03", businessName: "Cascade", permissions: { canReadFunds: false, canUpdateFunds: false } };
const CONNECTED = { ...disconnectedClassConnection, connected: true };
const FUND = { fundId: "A1", fundName: "Alpha One", entityType: "SMSF", status: "Active" };

function workspace(selected: string[], entities: Partial<RootState["entities"]> = {}): RootState {
  const state = signedInState();
  return {
    ...state,
    status: { kind: "ready" },
    class: { ...state.class, connection: CONNECTED },
    businesses: { ...initialRootState.businesses, businessDirectory: [alpha, cascade], selectedBusinessCodes: selected },
    entities: { ...initialRootState.entities, ...entities },
  };
}

// The service: the desktop data, the directory and Alpha's list.
const service = () =>
  fakeTransport({
    "GET /me": () => json(200, { email: "ada@example.com" }),
    "GET /api/class/connection": () => json(200, CONNECTED),
    "GET /api/class/businesses": () => json(200, { businesses: [alpha, cascade], reconnectRequiredBusinesses: [] }),
    "PUT /api/class/business-context": () => json(200, {}),
    "GET /api/class/businesses/ALP01/funds": () => json(200, { funds: [FUND] }),
  });

async function pressOn(target: EventTarget, key: string, code: string, held: KeyboardEventInit = {}) {
  const event = new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true, ...held });
  await act(async () => {
    target.dispatchEvent(event);
    await settle();
  });
  return event;
}

const requested = (transport: ReturnType<typeof service>) =>
  transport.calls.map(({ url, init }) => `${init.method ?? "GET"} ${new URL(url).pathname}`).sort();

describe("the page's shortcuts in the console", () => {
  it.each<[string, string[], string]>([
    ["one business selected: the entity search", ["ALP01"], "entity-search"],
    ["no business selected: the business search", [], "business-search"],
    ["only a business without fund access: the business search", ["CAS03"], "business-search"],
  ])("Ctrl+F with %s", async (_name, selected, field) => {
    const state = workspace(selected, { entitySearch: "alpha" });
    await mountConsole(testConsole({ transport: service() }, { ...state, businesses: { ...state.businesses, businessSearch: "alpha" } }));
    const search = byTestId<HTMLInputElement>(field)!;
    expect(search.value).toBe("alpha");
    const event = await pressOn(document.body, "f", "KeyF", { ctrlKey: true });
    expect(document.activeElement).toBe(search);
    // Typing replaces what the field held, as in any search field found this way.
    expect([search.selectionStart, search.selectionEnd]).toEqual([0, 5]);
    expect(event.defaultPrevented).toBe(true);
  });

  it.each([
    ["Ctrl+R", "r", "KeyR", { ctrlKey: true }],
    ["F5", "F5", "F5", {}],
  ])("%s loads the desktop data, the directory and the list of the selection again", async (_name, key, code, held) => {
    const transport = service();
    const app = testConsole({ transport }, workspace(["ALP01"]));
    await mountConsole(app);
    await settle();
    transport.calls.length = 0;
    const event = await pressOn(byTestId("entity-search")!, key, code, held);
    expect(event.defaultPrevented).toBe(true);
    expect(requested(transport)).toEqual([
      "GET /api/class/businesses",
      "GET /api/class/businesses/ALP01/funds",
      "GET /api/class/connection",
      "GET /me",
      "PUT /api/class/business-context",
    ]);
    expect(app.store.get().entities.entityRows.map((row) => row.fundId)).toEqual(["A1"]);
    expect(app.store.get().businesses.selectedBusinessCodes).toEqual(["ALP01"]);
    forgetRetries(app);
  });

  it("reloads nothing while no one is signed in", async () => {
    const transport = service();
    await mountConsole(testConsole({ transport }, initialRootState));
    await settle();
    transport.calls.length = 0;
    await pressOn(document.body, "r", "KeyR", { ctrlKey: true });
    expect(transport.calls).toEqual([]);
  });

  it("leaves the keys to an open details dialog: no search taken, nothing reloaded", async () => {
    const transport = fakeTransport({ "PUT /api/class/business-context": () => json(200, {}), "GET /api/class/businesses/ALP01/funds/A1": () => new Promise<Response>(() => undefined) });
    const row = { businessCode: "ALP01", businessName: "Alpha Holdings", ...FUND };
    const state = workspace(["ALP01"], {
      entityRows: [row],
      selectedEntity: { businessCode: "ALP01", fundId: "A1" },
      detailsOpen: true,
      detailsLoading: true,
    });
    await mountConsole(testConsole({ transport }, state));
    const dialog = byTestId("entity-details")!;
    expect(dialog).not.toBeNull();
    const before = document.activeElement;
    const calls = transport.calls.length;
    await pressOn(document.activeElement ?? document.body, "f", "KeyF", { ctrlKey: true });
    await pressOn(document.activeElement ?? document.body, "F5", "F5");
    expect(document.activeElement).toBe(before);
    expect(transport.calls.length).toBe(calls);
  });
});
