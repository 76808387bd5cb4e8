import { describe, expect, it } from "vitest";
import type { BusinessEntry } from "../root/businessState";
import { entityCountText, entityKey, filterEntities, noEntitiesText, readFundRows, searchPlaceholder } from "./rows";
import type { EntityRow } from "../root/entityState";

const alpha: BusinessEntry = { businessCode: "ALP01", businessName: "Alpha Holdings", permissions: { canReadFunds: true, canUpdateFunds: true } };

const row = (businessCode: string, businessName: string, fundId: string, fundName: string, entityType: string, status: string): EntityRow => ({
  businessCode,
  businessName,
  fundId,
  fundName,
  entityType,
  status,
});

const rows = [
  row("ALP01", "Alpha Holdings", "ALPSF0001", "The Smith Family Super Fund", "SMSF", "Active"),
  row("ALP01", "Alpha Holdings", "ALPSF0002", "Chen Family Trust", "Trust", "Pending Setup"),
  row("BET02", "Beta Partners", "ALPSF0001", "Nguyen Investments Pty Ltd", "Company", "Inactive"),
];

describe("entity filter", () => {
  it.each<[string, string, string[]]>([
    ["an empty search", "", ["ALP01:ALPSF0001", "ALP01:ALPSF0002", "BET02:ALPSF0001"]],
    ["a blank search", "   ", ["ALP01:ALPSF0001", "ALP01:ALPSF0002", "BET02:ALPSF0001"]],
    ["a fund name, any case, blanks around", "  SMITH family ", ["ALP01:ALPSF0001"]],
    ["a business name", "beta partners", ["BET02:ALPSF0001"]],
    ["a business code", "alp01", ["ALP01:ALPSF0001", "ALP01:ALPSF0002"]],
    ["a code shared by two businesses", "alpsf0001", ["ALP01:ALPSF0001", "BET02:ALPSF0001"]],
    ["an entity type", "trust", ["ALP01:ALPSF0002"]],
    ["a status", "pending", ["ALP01:ALPSF0002"]],
    ["across members, in their order", "holdings alp01", []],
    ["across members, in their order", "alp01 alpha", ["ALP01:ALPSF0001", "ALP01:ALPSF0002"]],
    ["status follows type", "smsf active", ["ALP01:ALPSF0001"]],
    ["nothing", "zzz", []],
  ])("%s (%j)", (_name, search, keys) => {
    expect(filterEntities(rows, search).map(entityKey)).toEqual(keys);
  });

  // Each sequence is filtered in turn over one list; every answer must be the
  // one a search of the whole list gives, whatever was searched before it.
  it.each<[string, string[]]>([
    ["typing", ["c", "ch", "che", "chen", "chen f"]],
    ["deleting back", ["family", "famil", "fami", "fam", "fa", "f"]],
    ["typing after deleting", ["smith", "smit", "smi", "sm", "sms", "smsf"]],
    ["a character put in front", ["family", " family", "h family"]],
    ["a query that is part of no earlier one", ["trust", "alp01", "active", "pty"]],
    ["blanks and case", ["Chen", "chen ", "CHEN F", "chen"]],
  ])("%s gives what a search of every row gives", (_name, searches) => {
    // "Familia" holds "famil" and not "family": going back from "family" must find it again.
    const mixed = [...rows, row("CAS03", "Cascade", "CASSF0001", "Familia Pacific Trust", "Trust", "Active")];
    const many = Array.from({ length: 40 }, (_, i) => ({ ...mixed[i % mixed.length], fundId: `F${i}` }));
    const whole = (search: string) => {
      const query = search.trim().toLowerCase();
      return many.filter((r) =>
        [r.businessCode, r.businessName, r.fundName, r.fundId, r.entityType, r.status].join(" ").toLowerCase().includes(query),
      );
    };
    for (const search of searches) expect(filterEntities(many, search), search).toEqual(whole(search));
  });

  it("searches a new list of rows afresh", () => {
    expect(filterEntities(rows, "smith")).toHaveLength(1);
    const renamed = [{ ...rows[0], fundName: "Renamed" }, ...rows.slice(1)];
    expect(filterEntities(renamed, "smith")).toHaveLength(0);
  });
});

describe("count line, empty text and placeholder", () => {
  it.each<[number, number, string]>([
    [1, 1, "1 entity"],
    [0, 1, "0 entities"],
    [5000, 1, "5000 entities"],
    [12, 3, "12 entities across 3 businesses"],
    [1, 2, "1 entity across 2 businesses"],
  ])("%i rows, %i businesses: %s", (count, businesses, text) => {
    expect(entityCountText(count, businesses)).toBe(text);
  });

  it.each<[boolean, string, string]>([
    [false, "No entities returned for the selected business.", "Search entities by name, code, type or status"],
    [true, "No entities returned for the selected businesses.", "Search entities by business code, name, code, type or status"],
  ])("several businesses %s", (multiple, empty, placeholder) => {
    expect(noEntitiesText(multiple)).toBe(empty);
    expect(searchPlaceholder(multiple)).toBe(placeholder);
  });
});

describe("readFundRows", () => {
  it("keeps every member, and takes the business code and name from the directory", () => {
    const [read] = readFundRows(
      { funds: [{ fundId: "F1", fundName: "N", entityType: "T", status: "S", businessCode: "OTHER", businessName: "Other", extra: { a: 1 } }] },
      alpha,
    );
    expect(read).toEqual({ fundId: "F1", fundName: "N", entityType: "T", status: "S", businessCode: "ALP01", businessName: "Alpha Holdings", extra: { a: 1 } });
  });

  it("shows ill-typed members as text or empty and drops elements that are no records", () => {
    const read = readFundRows({ funds: [{ fundId: 17, fundName: null, entityType: true, status: { x: 1 } }, "junk", null, [1], {}] }, alpha);
    expect(read.map((r) => [r.fundId, r.fundName, r.entityType, r.status])).toEqual([
      ["17", "", "true", ""],
      ["", "", "", ""],
    ]);
  });

  it.each<[string, unknown]>([
    ["no funds member", {}],
    ["funds that are no list", { funds: { a: 1 } }],
    ["an answer that is no record", [1, 2]],
  ])("refuses %s with a message naming the business", (_name, answer) => {
    expect(() => readFundRows(answer, alpha)).toThrow("The entity list of ALP01 from the service could not be used: it has no list of funds.");
  });

  it("reads 50,000 funds", () => {
    const funds = Array.from({ length: 50_000 }, (_, i) => ({ fundId: `F${i}`, fundName: `Fund ${i}`, entityType: "SMSF", status: "Active" }));
    const read = readFundRows({ funds }, alpha);
    expect(read).toHaveLength(50_000);
    expect(filterEntities(read, "fund 49999").map((r) => r.fundId)).toEqual(["F49999"]);
  });
});
