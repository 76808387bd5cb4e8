import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import type { BusinessEntry } from "../root/businessState";
import type { RootState } from "../root/state";
import { deferred, fakeTransport, json, testConsole, workspaceState } from "../testing/fakes";
import { byTestId, click, flush, mountConsole, press, type } from "../testing/render";
import { FIRST_FIELDS } from "./EntityDetailsDialog";
import { readFundRows } from "./rows";
import type { EntitiesSlice, EntityRow, FundRecord } from "../root/entityState";

const entry = (businessCode: string, businessName: string, canReadFunds = true, canUpdateFunds = true): BusinessEntry => ({
  businessCode,
  businessName,
  permissions: { canReadFunds, canUpdateFunds },
});
const alpha = entry("ALP01", "Alpha Holdings");
const beta = entry("BET02", "Beta Partners", true, false);
const cascade = entry("CAS03", "Cascade Family Office", false, false);

const row = (businessCode: string, fundId: string, fundName: string, entityType = "SMSF", status = "Active"): EntityRow => ({
  businessCode,
  businessName: businessCode === "ALP01" ? "Alpha Holdings" : "Beta Partners",
  fundId,
  fundName,
  entityType,
  status,
});
const ROWS = [row("ALP01", "A1", "Alpha One"), row("ALP01", "A2", "Alpha Two", "Trust"), row("BET02", "A1", "Beta One", "Company", "Inactive")];

const RECORD: FundRecord = {
  fundId: "A1",
  fundName: "Alpha One",
  details: { Data: { FundDetails: { Code: "A1", Name: "Alpha One" }, Link: { Url: "https://class.example" }, Notes: null } },
  permissions: { canUpdate: true },
};

const workspace = (selected: string[], entities: Partial<EntitiesSlice> = {}) => workspaceState([alpha, beta, cascade], ROWS, selected, entities);

const headers = () => [...document.querySelectorAll(".fund-table th")].map((th) => th.textContent);
const cells = () =>
  [...document.querySelectorAll<HTMLElement>(".fund-table tbody tr[data-index]")].map((tr) =>
    [...tr.querySelectorAll("td")].map((td) => td.textContent).join(" | "),
  );

describe("entity list", () => {
  it.each<[string, Partial<EntitiesSlice>, string | null, string | null]>([
    ["rows a failed load kept are shown, marked as not current", { entityRowsCurrent: false }, "These entities are from an earlier load and may not be current.", null],
    ["no rows after a failed load: no claim that there are none", { entityRowsCurrent: false, entityRows: [] }, null, "The entity list could not be loaded."],
    ["no rows from a load that succeeded", { entityRows: [] }, null, "No entities returned for the selected business."],
  ])("%s", async (_name, entities, notice, empty) => {
    await mountConsole(testConsole({}, workspace(["ALP01"], entities)));
    expect(byTestId("entity-rows-not-current")?.textContent ?? null).toBe(notice);
    expect(byTestId("entity-empty")?.textContent ?? null).toBe(empty);
    if (notice) expect(byTestId("entity-table")?.classList.contains("not-current")).toBe(true);
  });

  it("one business: count line, placeholder, columns without Business", async () => {
    await mountConsole(testConsole({}, workspace(["ALP01"])));
    expect(byTestId("entity-count")?.textContent).toBe("2 entities");
    const search = byTestId<HTMLInputElement>("entity-search")!;
    expect([search.placeholder, search.getAttribute("aria-label")]).toEqual([
      "Search entities by name, code, type or status",
      "Search entities",
    ]);
    expect(headers()).toEqual(["Name", "Code", "Entity Type", "Status"]);
    expect(cells()).toEqual(["Alpha One | A1 | SMSF | Active", "Alpha Two | A2 | Trust | Active"]);
    expect(byTestId("entity-table")?.getAttribute("aria-rowcount")).toBe("3");
  });

  it("several businesses: the Business column, the count across all selected, the selected row", async () => {
    await mountConsole(testConsole({}, workspace(["BET02", "CAS03", "ALP01"], { selectedEntity: { businessCode: "BET02", fundId: "A1" } })));
    expect(byTestId("entity-count")?.textContent).toBe("3 entities across 3 businesses");
    expect(byTestId<HTMLInputElement>("entity-search")?.placeholder).toBe("Search entities by business code, name, code, type or status");
    expect(headers()).toEqual(["Business", "Name", "Code", "Entity Type", "Status"]);
    expect(cells()[2]).toBe("BET02 | Beta One | A1 | Company | Inactive");
    const selected = [...document.querySelectorAll(".fund-table tr.selected")];
    expect(selected.map((tr) => tr.getAttribute("data-entity-key"))).toEqual(["BET02:A1"]);
  });

  it("of two rows with one fundId only the one opened shows as selected", async () => {
    const entityRows = readFundRows({ funds: [{ fundId: "A1", fundName: "Twin" }, { fundId: "A2" }, { fundId: "A1", fundName: "Twin" }] }, alpha);
    await mountConsole(testConsole({}, workspace(["ALP01"], { entityRows, selectedEntity: { businessCode: "ALP01", fundId: "A1", occurrence: 1 } })));
    const rows = [...document.querySelectorAll(".fund-table tbody tr[data-index]")];
    expect(rows.map((tr) => tr.classList.contains("selected"))).toEqual([false, false, true]);
    expect(rows.map((tr) => tr.getAttribute("aria-selected"))).toEqual(["false", "false", "true"]);
  });

  it("the search filters as the user types, down to the no-entities text", async () => {
    const app = testConsole({}, workspace(["ALP01", "BET02"]));
    await mountConsole(app);
    await type(byTestId("entity-search"), "beta partners");
    expect(cells()).toEqual(["BET02 | Beta One | A1 | Company | Inactive"]);
    expect(byTestId("entity-count")?.textContent).toBe("1 entity across 2 businesses");
    await type(byTestId("entity-search"), "nothing like it");
    expect(byTestId("entity-count")?.textContent).toBe("0 entities across 2 businesses");
    expect(byTestId("entity-empty")?.textContent).toBe("No entities returned for the selected businesses.");
    expect(app.store.get().entities.entitySearch).toBe("nothing like it");
  });

  it("while loading, an overlay announces it politely over the rows held before", async () => {
    await mountConsole(testConsole({}, workspace(["ALP01"], { entitiesLoading: true })));
    const overlay = byTestId("entities-loading")!;
    expect(overlay.textContent).toBe("Loading entities...");
    expect([overlay.getAttribute("role"), overlay.getAttribute("aria-live")]).toEqual(["status", "polite"]);
    expect(cells()).toHaveLength(2);
    expect(byTestId("entity-empty")).toBeNull();
  });

  it("lays out only the rows in view of a long list, with its full row count", async () => {
    const many = Array.from({ length: 5000 }, (_, i) => row("ALP01", `F${i}`, `Fund ${i}`));
    await mountConsole(testConsole({}, workspace(["ALP01"], { entityRows: many })));
    expect(byTestId("entity-table")?.getAttribute("aria-rowcount")).toBe("5001");
    const rendered = document.querySelectorAll(".fund-table tbody tr[data-index]");
    expect(rendered.length).toBeGreaterThan(0);
    expect(rendered.length).toBeLessThan(60);
    expect(rendered[0].getAttribute("aria-rowindex")).toBe("2");
  });

  it("no fund access: neither the list nor the count line", async () => {
    await mountConsole(testConsole({}, workspace(["CAS03"])));
    expect(byTestId("no-fund-access")).not.toBeNull();
    expect(byTestId("entity-count")).toBeNull();
    expect(byTestId("entity-table-section")).toBeNull();
  });

  it.each(["Enter", " "])("%j on a focused row opens it and the key's default action is suppressed", async (key) => {
    const app = testConsole({}, workspace(["ALP01"]));
    await mountConsole(app);
    const second = document.querySelector<HTMLElement>('tr[data-entity-key="ALP01:A2"]')!;
    second.focus();
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    await act(async () => {
      second.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(app.store.get().entities.selectedEntity).toEqual({ businessCode: "ALP01", fundId: "A2" });
  });

  it.each(["Tab", "a", "F2"])("%j neither opens the row nor loses its default", async (key) => {
    const app = testConsole({}, workspace(["ALP01"]));
    await mountConsole(app);
    const first = document.querySelector<HTMLElement>('tr[data-entity-key="ALP01:A1"]')!;
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    first.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(app.store.get().entities.selectedEntity).toBeNull();
  });
});

function openState(selected: string[], record: FundRecord, entities: Partial<EntitiesSlice> = {}): RootState {
  return workspace(selected, {
    selectedEntity: { businessCode: selected[0], fundId: record.fundId },
    entityDetails: record,
    detailsOpen: true,
    ...entities,
  });
}

const input = (path: string) => document.querySelector<HTMLInputElement>(`.entity-modal input[data-path="${path}"]`)!;
const sectionTitles = () => [...document.querySelectorAll(".detail-section h3")].map((h) => h.textContent);

describe("entity details dialog", () => {
  it("a record of thousands of fields shows its first fields at once and the rest a batch per frame", async () => {
    const data: Record<string, Record<string, string>> = {};
    for (let s = 0; s < 10; s++) data[`Section${s}`] = Object.fromEntries(Array.from({ length: 100 }, (_, f) => [`Field${f}`, `${s}-${f}`]));
    const app = testConsole({}, openState(["ALP01"], { ...RECORD, details: data }));
    await mountConsole(app);
    const count = () => document.querySelectorAll(".entity-modal input[data-path]").length;
    expect(count()).toBe(FIRST_FIELDS);
    // Batches are sized by what the ones before cost: a busy machine takes more of them.
    for (let frame = 0; frame < 250 && count() < 1000; frame++) {
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 20));
      });
    }
    expect(count()).toBe(1000);
    expect(sectionTitles()).toHaveLength(10);
    expect(input("Section9.Field99").value).toBe("9-99");
    await type(input("Section9.Field99"), "edited");
    expect(app.store.get().entities.fieldEdits).toEqual({ "Section9.Field99": "edited" });
    expect(byTestId<HTMLButtonElement>("entity-save")?.disabled).toBe(false);
  });

  it("shows the header, subtitle, sections and fields; locked fields are disabled", async () => {
    await mountConsole(testConsole({}, openState(["ALP01"], RECORD)));
    const dialog = byTestId("entity-details")!;
    expect([dialog.getAttribute("role"), dialog.getAttribute("aria-modal")]).toEqual(["dialog", "true"]);
    expect(dialog.querySelector("h2")?.textContent).toBe("Entity details");
    expect(byTestId("entity-details-subtitle")?.textContent).toBe("ALP01 · Alpha One · A1");
    const close = byTestId("entity-details-close")!;
    expect([close.textContent, close.getAttribute("aria-label")]).toEqual(["X", "Close details"]);
    expect(sectionTitles()).toEqual(["Fund Details", "Link", "Notes"]);
    expect([input("FundDetails.Code").disabled, input("Link.Url").disabled, input("FundDetails.Name").disabled]).toEqual([true, true, false]);
    expect(input("Notes").value).toBe("");
    expect(byTestId<HTMLButtonElement>("entity-save")?.disabled).toBe(true);
    expect(byTestId<HTMLButtonElement>("entity-discard")?.disabled).toBe(true);
  });

  it("an edit enables Save and Discard; typed back to the loaded text it no longer counts", async () => {
    const app = testConsole({}, openState(["ALP01"], RECORD));
    await mountConsole(app);
    await type(input("FundDetails.Name"), "Renamed");
    expect([byTestId<HTMLButtonElement>("entity-save")?.disabled, byTestId<HTMLButtonElement>("entity-discard")?.disabled]).toEqual([false, false]);
    await type(input("FundDetails.Name"), "Alpha One");
    expect([byTestId<HTMLButtonElement>("entity-save")?.disabled, byTestId<HTMLButtonElement>("entity-discard")?.disabled]).toEqual([true, true]);
    await type(input("FundDetails.Name"), "");
    expect(input("FundDetails.Name").value).toBe("");
    await click(byTestId("entity-discard"));
    expect(input("FundDetails.Name").value).toBe("Alpha One");
    expect(app.store.get().entities.fieldEdits).toEqual({});
  });

  it.each<[string, RootState]>([
    ["a read-only business", openState(["BET02"], { ...RECORD }, { selectedEntity: { businessCode: "BET02", fundId: "A1" } })],
    ["a record the service does not let this user change", openState(["ALP01"], { ...RECORD, permissions: { canUpdate: false } })],
  ])("%s shows every field disabled and Save disabled", async (_name, state) => {
    await mountConsole(testConsole({}, state));
    const inputs = [...document.querySelectorAll<HTMLInputElement>(".entity-modal input")];
    expect(inputs.length).toBeGreaterThan(0);
    expect(inputs.every((i) => i.disabled && i.classList.contains("readonly"))).toBe(true);
    expect(byTestId<HTMLButtonElement>("entity-save")?.disabled).toBe(true);
  });

  it("a save refused for values that do not read: each field says why, as its description, and the first takes the focus", async () => {
    const typedRecord: FundRecord = {
      ...RECORD,
      details: { Name: "Alpha One", Figures: { Size: 1250000.5, Active: true }, Members: ["Ann"] },
    };
    const transport = fakeTransport({});
    const app = testConsole({ transport }, openState(["ALP01"], typedRecord));
    await mountConsole(app);
    // Typed last to first: the focus goes to the first in the form's order all the same.
    await type(input("Members"), '["Ann"');
    await type(input("Figures.Active"), "ture");
    await type(input("Figures.Size"), "1,250,000.50");
    await type(input("Name"), "Renamed");
    await click(byTestId("entity-save"));
    expect(transport.calls).toEqual([]);
    const described = (path: string) => {
      const field = input(path);
      const id = field.getAttribute("aria-describedby");
      return [field.getAttribute("aria-invalid"), id ? document.getElementById(id)?.textContent : null];
    };
    expect(described("Figures.Size")).toEqual(["true", "Enter a number, such as 1250000.50."]);
    expect(described("Figures.Active")).toEqual(["true", "Enter true or false."]);
    expect(described("Members")).toEqual(["true", "Enter valid JSON: array item or end of array ']' expected but reached the end of the text."]);
    expect(described("Name")).toEqual([null, null]);
    expect(document.activeElement).toBe(input("Figures.Size"));
    expect(byTestId("entity-details-corrections")?.textContent).toBe("3 fields need a correction before saving.");
    expect(byTestId("entity-details")).not.toBeNull();
    expect(input("Figures.Size").value).toBe("1,250,000.50");

    // Corrected as it is typed: the mark and the message go.
    await type(input("Figures.Size"), "1250000.75");
    expect(described("Figures.Size")).toEqual([null, null]);
    expect(byTestId("entity-details-corrections")?.textContent).toBe("2 fields need a correction before saving.");
  });

  it("a changed field is marked, and says so to assistive technology; Discard clears the marks", async () => {
    const app = testConsole({}, openState(["ALP01"], RECORD));
    await mountConsole(app);
    const card = (path: string) => input(path).closest("label")!;
    expect(document.querySelectorAll('[data-testid="detail-field-changed"]')).toHaveLength(0);
    await type(input("FundDetails.Name"), "Renamed");
    expect(card("FundDetails.Name").classList.contains("changed")).toBe(true);
    expect(card("FundDetails.Name").textContent).toBe("Name, changed");
    expect(card("FundDetails.Name").querySelector('[data-testid="detail-field-changed"]')?.getAttribute("aria-hidden")).toBe("true");
    expect(card("Notes").classList.contains("changed")).toBe(false);
    await click(byTestId("entity-discard"));
    expect(document.querySelectorAll('[data-testid="detail-field-changed"]')).toHaveLength(0);
    expect(card("FundDetails.Name").textContent).toBe("Name");
  });

  it.each<[string, RootState, string[]]>([
    ["an editable record", openState(["ALP01"], RECORD), []],
    [
      "a read-only business",
      openState(["BET02"], RECORD, { selectedEntity: { businessCode: "BET02", fundId: "A1" } }),
      ["Read only: your access to this business does not allow changes."],
    ],
    ["a record locked at Class", openState(["ALP01"], { ...RECORD, permissions: { canUpdate: false } }), ["Locked at Class: this record cannot be changed here."]],
    [
      "a locked record of a read-only business",
      openState(["BET02"], { ...RECORD, permissions: { canUpdate: false } }, { selectedEntity: { businessCode: "BET02", fundId: "A1" } }),
      ["Read only: your access to this business does not allow changes.", "Locked at Class: this record cannot be changed here."],
    ],
  ])("%s: the dialog says at its top why nothing can be changed", async (_name, state, notices) => {
    await mountConsole(testConsole({}, state));
    const shown = [...document.querySelectorAll(".entity-modal .detail-notice")].map((p) => p.textContent);
    expect(shown).toEqual(notices);
    const describedBy = byTestId("entity-details")!.getAttribute("aria-describedby");
    expect(describedBy ? document.getElementById(describedBy)?.textContent : "").toBe(notices.join(""));
  });

  it.each<[string, () => Promise<void>]>([
    ["the close button", () => click(byTestId("entity-details-close"))],
    ["a click on the backdrop", () => click(byTestId("entity-details-backdrop"))],
    ["Escape anywhere", () => press(document.body, "Escape")],
  ])("closes by %s, keeping the record and the edits", async (_name, closeIt) => {
    const app = testConsole({}, openState(["ALP01"], RECORD, { fieldEdits: { "FundDetails.Name": "Draft" }, saveError: "x" }));
    await mountConsole(app);
    await closeIt();
    expect(byTestId("entity-details")).toBeNull();
    expect(app.store.get().entities).toMatchObject({ detailsOpen: false, saveError: null, fieldEdits: { "FundDetails.Name": "Draft" } });
    expect(app.store.get().entities.entityDetails).toBe(RECORD);
  });

  it("a click inside the panel does not close it", async () => {
    await mountConsole(testConsole({}, openState(["ALP01"], RECORD)));
    await click(byTestId("entity-details")!.querySelector("h2"));
    expect(byTestId("entity-details")).not.toBeNull();
  });

  it("focus moves into the panel, goes round inside it, and returns to the row on close", async () => {
    // The record is in hand (the panel was opened and closed before): Enter opens it at once.
    const app = testConsole({}, openState(["ALP01"], RECORD, { detailsOpen: false }));
    await mountConsole(app);
    const rowElement = document.querySelector<HTMLElement>('tr[data-entity-key="ALP01:A1"]')!;
    rowElement.focus();
    await press(rowElement, "Enter");
    const dialog = byTestId("entity-details")!;
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(document.activeElement).toBe(input("FundDetails.Name"));

    // Tab from the last control goes to the first; Shift+Tab from the first to the last.
    const focusable = [...dialog.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled])")];
    focusable[focusable.length - 1].focus();
    await press(focusable[focusable.length - 1], "Tab");
    expect(document.activeElement).toBe(focusable[0]);
    await act(async () => {
      focusable[0].dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true, cancelable: true }));
    });
    expect(document.activeElement).toBe(focusable[focusable.length - 1]);

    // Focus that lands outside comes back in.
    await act(async () => {
      byTestId<HTMLInputElement>("entity-search")!.focus();
    });
    expect(dialog.contains(document.activeElement)).toBe(true);

    await press(document.body, "Escape");
    expect(document.activeElement).toBe(document.querySelector('tr[data-entity-key="ALP01:A1"]'));
  });

  it("hears Escape from the moment it is in the page, before its first frame is painted", async () => {
    const app = testConsole({}, openState(["ALP01"], RECORD, { detailsOpen: false }));
    await mountConsole(app);
    // The key comes as soon as the panel has been put in the page (a mutation
    // observer's turn, right after the render that put it there).
    const openWhenPressed = new Promise<boolean>((resolve) => {
      const observer = new MutationObserver(() => {
        if (!byTestId("entity-details")) return;
        observer.disconnect();
        document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
        resolve(app.store.get().entities.detailsOpen);
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    document.querySelector<HTMLElement>('tr[data-entity-key="ALP01:A1"]')!.dispatchEvent(
      new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }),
    );
    expect(await openWhenPressed).toBe(false);
    await act(async () => {});
    expect(byTestId("entity-details")).toBeNull();
  });

  it("a click opens the panel at once with the loading text; a failed load shows its message with Retry and Close", async () => {
    const answers = [deferred<Response>(), deferred<Response>()];
    let asked = 0;
    const transport = fakeTransport({
      "PUT /api/class/business-context": () => json(200, {}),
      "GET /api/class/businesses/ALP01/funds/A1": () => answers[asked++]!.promise,
    });
    await mountConsole(testConsole({ transport }, workspace(["ALP01"])));
    await click(document.querySelector('tr[data-entity-key="ALP01:A1"]'));
    expect(byTestId("entity-details")).not.toBeNull();
    expect(byTestId("entity-details-loading")?.textContent).toBe("Loading entity details...");

    await act(async () => answers[0]!.resolve(json(404, { error: "Entity not found in this business." })));
    await flush();
    const alert = document.querySelector(".entity-modal [role=alert]")!;
    expect(byTestId("entity-details-error")?.textContent).toBe("Entity not found in this business.");
    expect([...alert.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Retry", "Close"]);
    expect(byTestId("entity-details-loading")).toBeNull();

    await click(byTestId("entity-details-error-retry"));
    expect(byTestId("entity-details-loading")).not.toBeNull();
    expect(byTestId("entity-details-error")).toBeNull();
    await act(async () => answers[1]!.resolve(json(200, { fund: RECORD })));
    await flush();
    expect(input("FundDetails.Name").value).toBe("Alpha One");
    expect(document.activeElement).toBe(input("FundDetails.Name"));
  });

  it("Close in a failed panel closes it", async () => {
    await mountConsole(testConsole({}, openState(["ALP01"], RECORD, { entityDetails: null, detailsError: "Fund not found." })));
    await click(byTestId("entity-details-error-close"));
    expect(byTestId("entity-details")).toBeNull();
  });

  it("while saving: the polite status, Saving... and both buttons disabled, fields still editable", async () => {
    await mountConsole(testConsole({}, openState(["ALP01"], RECORD, { detailsSaving: true, fieldEdits: { "FundDetails.Name": "New" } })));
    expect(document.querySelector(".detail-status")?.textContent).toBe("Saving entity details...");
    expect(document.querySelector(".detail-status")?.getAttribute("aria-live")).toBe("polite");
    const save = byTestId<HTMLButtonElement>("entity-save")!;
    expect([save.textContent, save.disabled, byTestId<HTMLButtonElement>("entity-discard")?.disabled]).toEqual(["Saving...", true, true]);
    expect(input("FundDetails.Name").disabled).toBe(false);
  });
});
