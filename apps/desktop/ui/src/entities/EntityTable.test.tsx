import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import type { BusinessEntry } from "../root/businessState";
import type { EntitiesSlice, EntityRow } from "../root/entityState";
import { deferred, fakeShell, testConsole, workspaceState } from "../testing/fakes";
import { byTestId, click, flush, mountConsole, type } from "../testing/render";
import { BYTE_ORDER_MARK } from "./csv";
import { SORT_PREFERENCE_KEY } from "./sorting";

const entry = (businessCode: string, businessName: string): BusinessEntry => ({
  businessCode,
  businessName,
  permissions: { canReadFunds: true, canUpdateFunds: true },
});
const DIRECTORY = [entry("ALP01", "Alpha Holdings"), entry("BET02", "Beta Partners")];

const row = (businessCode: string, fundId: string, fundName: string, status = "Active"): EntityRow => ({
  businessCode,
  businessName: businessCode === "ALP01" ? "Alpha Holdings" : "Beta Partners",
  fundId,
  fundName,
  entityType: "SMSF",
  status,
});
// Directory order: ALP01's funds, then BET02's.
const ROWS = [
  row("ALP01", "F10", "Zeta Fund"),
  row("ALP01", "F2", "alpha fund", "Closed"),
  row("ALP01", "F1", "Émile Fund"),
  row("BET02", "F3", "=cmd|' /C calc'!A0", ""),
];

const workspace = (selected: string[], entities: Partial<EntitiesSlice> = {}) => workspaceState(DIRECTORY, ROWS, selected, entities);

const codes = () => [...document.querySelectorAll<HTMLElement>(".fund-table tbody tr[data-index]")].map((tr) => tr.dataset.entityKey);
const sortOf = () =>
  Object.fromEntries([...document.querySelectorAll(".fund-table th")].map((th) => [th.textContent, th.getAttribute("aria-sort")]));
const rowElement = (key: string) => document.querySelector<HTMLElement>(`tr[data-entity-key="${key}"]`)!;

async function keyDown(target: Element, key: string, options: KeyboardEventInit = {}): Promise<KeyboardEvent> {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...options });
  await act(async () => {
    target.dispatchEvent(event);
  });
  return event;
}

describe("sorting by a header", () => {
  it("a click sorts ascending, a second descending, a third returns to the directory order; the window's state keeps it", async () => {
    const shell = fakeShell();
    const app = testConsole({ shell }, workspace(["ALP01"]));
    await mountConsole(app);
    const header = () => byTestId("entity-sort-fundName")!;
    expect(header().tagName).toBe("BUTTON");
    expect(codes()).toEqual(["ALP01:F10", "ALP01:F2", "ALP01:F1"]);

    await click(header());
    expect(codes()).toEqual(["ALP01:F2", "ALP01:F1", "ALP01:F10"]);
    expect(sortOf()).toEqual({ Name: "ascending", Code: null, "Entity Type": null, Status: null });
    expect(shell.preferences.get(SORT_PREFERENCE_KEY)).toBe("fundName ascending");

    await click(header());
    expect(codes()).toEqual(["ALP01:F10", "ALP01:F1", "ALP01:F2"]);
    expect(sortOf().Name).toBe("descending");
    expect(shell.preferences.get(SORT_PREFERENCE_KEY)).toBe("fundName descending");

    await click(header());
    expect(codes()).toEqual(["ALP01:F10", "ALP01:F2", "ALP01:F1"]);
    expect(Object.values(sortOf()).every((sort) => sort === null)).toBe(true);
    expect(shell.preferences.has(SORT_PREFERENCE_KEY)).toBe(false);

    // Another column starts ascending; codes by the value of their digits.
    await click(byTestId("entity-sort-fundId"));
    expect(codes()).toEqual(["ALP01:F1", "ALP01:F2", "ALP01:F10"]);
  });

  it("the search filters the sorted rows, and the count line counts them", async () => {
    const app = testConsole({}, workspace(["ALP01", "BET02"]));
    await mountConsole(app);
    await click(byTestId("entity-sort-fundName"));
    expect(codes()).toEqual(["BET02:F3", "ALP01:F2", "ALP01:F1", "ALP01:F10"]);
    await type(byTestId("entity-search"), "fund");
    expect(codes()).toEqual(["ALP01:F2", "ALP01:F1", "ALP01:F10"]);
    expect(byTestId("entity-count")?.textContent).toBe("3 entities across 2 businesses");
  });

  it("the sort kept from the last run applies at start", async () => {
    const shell = fakeShell();
    shell.preferences.set(SORT_PREFERENCE_KEY, "fundName descending");
    await mountConsole(testConsole({ shell }, workspace(["ALP01"])));
    await flush();
    expect(codes()).toEqual(["ALP01:F10", "ALP01:F1", "ALP01:F2"]);
    expect(sortOf().Name).toBe("descending");
  });

  it("a kept sort that arrives after the user sorted does not undo the user's choice", async () => {
    const late = deferred<string | null>();
    const app = testConsole({ shell: fakeShell({ preferenceGet: vi.fn(() => late.promise) }) }, workspace(["ALP01"]));
    await mountConsole(app);
    await click(byTestId("entity-sort-status"));
    await act(async () => late.resolve("fundName descending"));
    expect(app.store.get().entities.entitySort).toEqual({ column: "status", direction: "ascending" });
  });
});

describe("the rows as a keyboard grid", () => {
  it("the rows are one Tab stop; the arrows, Home and End move it and the focus, past the rows laid out", async () => {
    const many = Array.from({ length: 500 }, (_, i) => row("ALP01", `F${i}`, `Fund ${i}`));
    await mountConsole(testConsole({}, workspace(["ALP01"], { entityRows: many })));
    const stops = () => [...document.querySelectorAll<HTMLElement>(".fund-table tbody tr[tabindex='0']")].map((tr) => tr.dataset.entityKey);
    expect(byTestId("entity-table")?.getAttribute("role")).toBe("grid");
    expect(stops()).toEqual(["ALP01:F0"]);

    rowElement("ALP01:F0").focus();
    for (const key of ["ArrowDown", "ArrowDown", "ArrowDown"]) {
      const event = await keyDown(document.activeElement!, key);
      expect(event.defaultPrevented).toBe(true);
    }
    expect((document.activeElement as HTMLElement).dataset.entityKey).toBe("ALP01:F3");
    expect(document.activeElement?.getAttribute("aria-rowindex")).toBe("5");
    expect(stops()).toEqual(["ALP01:F3"]);

    await keyDown(document.activeElement!, "End");
    expect((document.activeElement as HTMLElement).dataset.entityKey).toBe("ALP01:F499");
    expect(stops()).toEqual(["ALP01:F499"]);
    await keyDown(document.activeElement!, "ArrowDown");
    expect((document.activeElement as HTMLElement).dataset.entityKey).toBe("ALP01:F499");
    await keyDown(document.activeElement!, "Home");
    await keyDown(document.activeElement!, "ArrowUp");
    expect((document.activeElement as HTMLElement).dataset.entityKey).toBe("ALP01:F0");
  });

  it("the Tab stop follows its row through a sort", async () => {
    await mountConsole(testConsole({}, workspace(["ALP01"])));
    rowElement("ALP01:F10").focus();
    await keyDown(rowElement("ALP01:F10"), "ArrowDown");
    expect((document.activeElement as HTMLElement).dataset.entityKey).toBe("ALP01:F2");
    await click(byTestId("entity-sort-fundId"));
    expect([...document.querySelectorAll<HTMLElement>(".fund-table tbody tr[tabindex='0']")].map((tr) => tr.dataset.entityKey)).toEqual([
      "ALP01:F2",
    ]);
  });
});

describe("selecting and copying", () => {
  it("a drag across a cell selects its text and opens nothing; a click without one opens the record", async () => {
    const app = testConsole({}, workspace(["ALP01"]));
    await mountConsole(app);
    const cell = rowElement("ALP01:F2").querySelectorAll("td")[0];
    // The pointer goes down, moves across the text (selecting it) and comes up.
    const pointer = (type: string, x: number) =>
      act(async () => {
        cell.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: 10, button: 0 }));
      });
    await pointer("mousedown", 10);
    window.getSelection()!.selectAllChildren(cell);
    await pointer("mouseup", 60);
    await pointer("click", 60);
    expect(app.store.get().entities.selectedEntity).toBeNull();

    // The next click, on the selected text, without moving: it opens.
    await pointer("mousedown", 60);
    await pointer("mouseup", 60);
    await pointer("click", 60);
    expect(app.store.get().entities.selectedEntity).toEqual({ businessCode: "ALP01", fundId: "F2" });
    window.getSelection()!.removeAllRanges();
  });

  it("Ctrl+C on a focused row copies its cells as one tab-separated line; over selected text it copies the text", async () => {
    const shell = fakeShell();
    await mountConsole(testConsole({ shell }, workspace(["ALP01", "BET02"], { entityRows: [...ROWS, row("BET02", "F4", "Tab\there\nand there")] })));
    const copied = await keyDown(rowElement("ALP01:F2"), "c", { ctrlKey: true });
    expect(copied.defaultPrevented).toBe(true);
    await keyDown(rowElement("BET02:F4"), "c", { ctrlKey: true });
    expect(shell.clipboard).toEqual(["ALP01\talpha fund\tF2\tSMSF\tClosed", "BET02\tTab here and there\tF4\tSMSF\tActive"]);
    expect(byTestId("entity-table-announcer")?.textContent).toBe("Row copied.");

    window.getSelection()!.selectAllChildren(rowElement("ALP01:F1").querySelectorAll("td")[1]);
    const native = await keyDown(rowElement("ALP01:F1"), "c", { ctrlKey: true });
    expect(native.defaultPrevented).toBe(false);
    expect(shell.clipboard).toHaveLength(2);
    window.getSelection()!.removeAllRanges();
  });

  it.each([
    ["copy-row", "ALP01\tÉmile Fund\tF1\tSMSF\tActive", "Row copied."],
    ["copy-code", "F1", "Code copied."],
  ])("the row menu's %s puts it on the clipboard", async (choice, text, announced) => {
    const shell = fakeShell({ popupMenu: vi.fn(async () => choice) });
    await mountConsole(testConsole({ shell }, workspace(["ALP01", "BET02"])));
    await act(async () => {
      rowElement("ALP01:F1").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    });
    await flush();
    expect(shell.clipboard).toEqual([text]);
    expect(byTestId("entity-table-announcer")?.textContent).toBe(announced);
  });

  it("a clipboard that refuses the text is said so", async () => {
    const shell = fakeShell({ writeClipboard: vi.fn(async () => Promise.reject("clipboard.write_text needs a text of at most 1 MiB.")) });
    await mountConsole(testConsole({ shell }, workspace(["ALP01"])));
    await keyDown(rowElement("ALP01:F1"), "c", { ctrlKey: true });
    await flush();
    expect(byTestId("entity-table-announcer")?.textContent).toBe("The clipboard could not be written.");
  });

  it.each<[string, (target: HTMLElement) => Promise<unknown>, { x: number; y: number } | undefined]>([
    ["a right-click, at the pointer", (target) => act(async () => {
      target.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    }), undefined],
    ["Shift+F10, under the row", (target) => keyDown(target, "F10", { shiftKey: true }), { x: 8, y: 0 }],
    ["the menu key, under the row", (target) => keyDown(target, "ContextMenu"), { x: 8, y: 0 }],
  ])("%s shows the row's menu; Open opens the row", async (_name, invoke, at) => {
    const shell = fakeShell({ popupMenu: vi.fn(async () => "open") });
    const app = testConsole({ shell }, workspace(["ALP01"]));
    await mountConsole(app);
    await invoke(rowElement("ALP01:F1"));
    await flush();
    expect(shell.popupMenu).toHaveBeenCalledWith(
      [
        { id: "open", label: "Open" },
        { id: "copy-row", label: "Copy row" },
        { id: "copy-code", label: "Copy code" },
      ],
      at,
    );
    expect(app.store.get().entities.selectedEntity).toEqual({ businessCode: "ALP01", fundId: "F1" });
  });
});

describe("Export CSV", () => {
  // 7 March 2025, late evening by the user's clock.
  const now = () => new Date(2025, 2, 7, 23, 30).getTime();

  it("writes the rows shown, sorted and searched, with the Business column and formula cells defused", async () => {
    const shell = fakeShell({ exportCsv: vi.fn(async () => "/home/person/Documents/funds.csv") });
    const app = testConsole({ shell, now }, workspace(["ALP01", "BET02"], { entitySort: { column: "fundId", direction: "descending" } }));
    await mountConsole(app);
    await type(byTestId("entity-search"), "f1");
    await click(byTestId("entity-export"));
    await flush();
    expect(shell.exportCsv).toHaveBeenCalledWith(
      "orvane-entities-2025-03-07.csv",
      BYTE_ORDER_MARK + "Business,Name,Code,Entity Type,Status\r\nALP01,Zeta Fund,F10,SMSF,Active\r\nALP01,Émile Fund,F1,SMSF,Active\r\n",
    );
    expect(byTestId("entity-export-saved")?.textContent).toContain("Exported 2 entities to funds.csv.");

    await type(byTestId("entity-search"), "calc");
    await click(byTestId("entity-export"));
    await flush();
    expect(vi.mocked(shell.exportCsv).mock.calls[1][1]).toBe(
      BYTE_ORDER_MARK + "Business,Name,Code,Entity Type,Status\r\nBET02,'=cmd|' /C calc'!A0,F3,SMSF,\r\n",
    );
  });

  it("a cancel writes nothing and says nothing; the button waits while the dialog is open", async () => {
    const answer = deferred<string | null>();
    const shell = fakeShell({ exportCsv: vi.fn(() => answer.promise) });
    await mountConsole(testConsole({ shell, now }, workspace(["ALP01"])));
    await click(byTestId("entity-export"));
    const button = byTestId<HTMLButtonElement>("entity-export")!;
    expect([button.textContent, button.disabled]).toEqual(["Exporting...", true]);
    await act(async () => answer.resolve(null));
    expect([button.textContent, button.disabled]).toEqual(["Export CSV", false]);
    expect(byTestId("entity-export-saved")).toBeNull();
    expect(byTestId("entity-export-failed")).toBeNull();
  });

  it.each([
    ["a write failure shows the shell's reason", "Could not save the file: No space left on device", "Could not save the file: No space left on device"],
    ["any other failure shows our own words", "invalid args `contents` for command `export_csv`: invalid type: null, expected a string", "The entities could not be exported."],
  ])("%s, with Try again and Close", async (_name, failure, shown) => {
    const exportCsv = vi.fn().mockRejectedValueOnce(failure).mockResolvedValueOnce("/tmp/again.csv");
    const shell = fakeShell({ exportCsv });
    await mountConsole(testConsole({ shell, now }, workspace(["ALP01"])));
    await click(byTestId("entity-export"));
    await flush();
    const alert = byTestId("entity-export-failed")!;
    expect(alert.getAttribute("role")).toBe("alert");
    expect(alert.querySelector("p")?.textContent).toBe(shown);
    expect([...alert.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Try again", "Close"]);
    await click(alert.querySelector("button"));
    await flush();
    expect(exportCsv).toHaveBeenCalledTimes(2);
    expect(byTestId("entity-export-saved")?.textContent).toContain("Exported 3 entities to again.csv.");
  });
});
