import { describe, expect, it } from "vitest";
import type { EntityColumn, EntityRow, EntitySort } from "../root/entityState";
import { createOrderer, nextSort, readSortPreference, sortPreferenceText } from "./order";
import { shownEntities } from "./rows";

// Rows whose `column` holds each text in turn; fundId tells them apart ("r0", "r1", ...).
function rowsOf(column: EntityColumn, texts: string[]): EntityRow[] {
  return texts.map((text, i) => ({
    businessCode: "B01",
    businessName: "Business",
    fundId: `r${i}`,
    fundName: "",
    entityType: "",
    status: "",
    [column]: text,
  }));
}

describe("the table's sort order", () => {
  it.each<[string, EntityColumn, string[], string[], string[]]>([
    // name, column, texts in directory order, ascending, descending
    ["letter case: a word's cases side by side, lower case first", "fundName", ["beta", "Alpha", "Beta", "alpha"], ["alpha", "Alpha", "beta", "Beta"], ["Beta", "beta", "Alpha", "alpha"]],
    ["accents: with their letter, after the plain one", "fundName", ["Zoë", "Émile", "Eve", "emile"], ["emile", "Émile", "Eve", "Zoë"], ["Zoë", "Eve", "Émile", "emile"]],
    ["digits in codes by their value", "fundId", ["F10", "F2", "F100", "F1", "F9"], ["F1", "F2", "F9", "F10", "F100"], ["F100", "F10", "F9", "F2", "F1"]],
    ["leading zeros and longer numbers", "fundId", ["DEL0100", "DEL0009", "DEL0010"], ["DEL0009", "DEL0010", "DEL0100"], ["DEL0100", "DEL0010", "DEL0009"]],
    ["blank cells last both ways, in directory order", "status", ["", "Closed", "  ", "Active"], ["Active", "Closed", "", "  "], ["Closed", "Active", "", "  "]],
    ["non-Latin texts keep their script's order", "fundName", ["Ωμέγα", "Άλφα", "Βήτα"], ["Άλφα", "Βήτα", "Ωμέγα"], ["Ωμέγα", "Βήτα", "Άλφα"]],
  ])("%s", (_name, column, texts, ascending, descending) => {
    const order = createOrderer("en");
    const rows = rowsOf(column, texts);
    const read = (sort: EntitySort) => order.order(rows, sort).rows.map((row) => row[column]);
    expect(read({ column, direction: "ascending" })).toEqual(ascending);
    expect(read({ column, direction: "descending" })).toEqual(descending);
  });

  it.each<[string, string[], string[], string[]]>([
    // name, statuses in directory order, fundIds ascending, fundIds descending
    ["equal cells keep the directory order both ways", ["Active", "Closed", "Active", "Closed", "Active"], ["r0", "r2", "r4", "r1", "r3"], ["r1", "r3", "r0", "r2", "r4"]],
    // "é" written as one character and as "e" with a combining accent: one text to the collation.
    ["texts the collation holds equal count as equal", ["e\u0301", "f", "\u00e9"], ["r0", "r2", "r1"], ["r1", "r0", "r2"]],
  ])("%s", (_name, statuses, ascending, descending) => {
    const order = createOrderer("en");
    const rows = rowsOf("status", statuses);
    expect(order.order(rows, { column: "status", direction: "ascending" }).rows.map((r) => r.fundId)).toEqual(ascending);
    expect(order.order(rows, { column: "status", direction: "descending" }).rows.map((r) => r.fundId)).toEqual(descending);
  });

  it("a list with a few texts changed (a row saved) is ordered as a fresh one would be", () => {
    const names = Array.from({ length: 600 }, (_, i) => `Fund ${(i * 7) % 600}`);
    const order = createOrderer("en");
    const before = rowsOf("fundName", names);
    order.order(before, { column: "fundName", direction: "ascending" });
    const after = before.map((row, i) => (i === 5 || i === 300 ? { ...row, fundName: i === 5 ? "Aardvark Fund" : "Fund 77b" } : row));
    const ascending = { column: "fundName", direction: "ascending" } as const;
    expect(order.order(after, ascending).rows.map((r) => r.fundName)).toEqual(
      createOrderer("en").order(after, ascending).rows.map((r) => r.fundName),
    );
    expect(order.order(after, ascending).rows[0].fundName).toBe("Aardvark Fund");
  });

  it("the search filters the sorted rows; without a sort the rows keep the directory order", () => {
    const rows = rowsOf("fundId", ["F10", "X2", "F2", "F1"]);
    const order = createOrderer("en");
    const ids = (sort: EntitySort | null, search: string) => shownEntities(rows, search, sort, order).map((r) => r.fundId);
    expect(ids({ column: "fundId", direction: "ascending" }, "f")).toEqual(["F1", "F2", "F10"]);
    expect(ids({ column: "fundId", direction: "descending" }, " F1")).toEqual(["F10", "F1"]);
    expect(ids(null, "f")).toEqual(["F10", "F2", "F1"]);
  });
});

describe("header clicks and the kept sort", () => {
  it.each<[string, EntitySort | null, EntityColumn, EntitySort | null]>([
    ["first click: ascending", null, "fundName", { column: "fundName", direction: "ascending" }],
    ["second click: descending", { column: "fundName", direction: "ascending" }, "fundName", { column: "fundName", direction: "descending" }],
    ["third click: the directory order", { column: "fundName", direction: "descending" }, "fundName", null],
    ["another column starts ascending", { column: "fundName", direction: "descending" }, "status", { column: "status", direction: "ascending" }],
  ])("%s", (_name, current, column, next) => {
    expect(nextSort(current, column)).toEqual(next);
  });

  it.each<[string | null, EntitySort | null]>([
    ["fundId descending", { column: "fundId", direction: "descending" }],
    ["businessCode ascending", { column: "businessCode", direction: "ascending" }],
    [null, null],
    ["", null],
    ["fundId", null],
    ["fundId sideways", null],
    ["details ascending", null],
    ["fundId ascending extra", null],
    ["constructor ascending", null],
  ])("the kept text %j reads as %j", (text, sort) => {
    expect(readSortPreference(text)).toEqual(sort);
    if (sort) expect(sortPreferenceText(sort)).toBe(text);
  });
});
