import { describe, expect, it } from "vitest";
import { initialRootState, type RootState } from "../root/state";
import { noFundAccess, selectedBusinesses, type BusinessEntry } from "../root/businessState";
import {
  allSelected,
  filterBusinesses,
  permissionLabel,
  toggleAllBusinessesIn,
  toggleBusinessIn,
} from "./selection";

const entry = (businessCode: string, businessName: string, canReadFunds = true, canUpdateFunds = false): BusinessEntry => ({
  businessCode,
  businessName,
  permissions: { canReadFunds, canUpdateFunds },
});

const alpha = entry("ALP01", "Alpha Holdings", true, true);
const beta = entry("BET02", "Beta Partners", true, false);
const cascade = entry("CAS03", "Cascade Family Office", false, false);
const directory = [alpha, beta, cascade];

describe("permissionLabel", () => {
  it.each([
    [true, true, "Update access"],
    [true, false, "Read only"],
    [false, false, "No fund access"],
    [false, true, "No fund access"],
  ])("read %s, update %s: %s", (canReadFunds, canUpdateFunds, label) => {
    expect(permissionLabel({ canReadFunds, canUpdateFunds })).toBe(label);
  });
});

describe("business filter", () => {
  it.each([
    ["an empty search lets every entry pass", "", [alpha, beta, cascade]],
    ["a blank search lets every entry pass", "   ", [alpha, beta, cascade]],
    ["a name, in any letter case", "BETA", [beta]],
    ["a code", "cas03", [cascade]],
    ["the last word of a name, a blank and the start of its code", "office cas", [cascade]],
    ["blanks around the search do not count", "  holdings alp  ", [alpha]],
    ["a word inside a name", "family", [cascade]],
    ["the join is one blank: two blanks match nothing", "office  cas", []],
    ["nothing matches", "zeta", []],
  ])("%s", (_name, search, expected) => {
    expect(filterBusinesses(directory, search)).toEqual(expected);
  });

  it("keeps directory order", () => {
    expect(filterBusinesses([cascade, alpha, beta], "a")).toEqual([cascade, alpha, beta]);
  });
});

function withSelection(codes: string[], businessDirectory = directory): RootState {
  return {
    ...initialRootState,
    status: { kind: "error", message: "Something failed." },
    businesses: { ...initialRootState.businesses, businessDirectory, selectedBusinessCodes: codes, businessSearch: "be" },
    entities: {
      ...initialRootState.entities,
      entityRows: codes.map((businessCode) => ({ businessCode, businessName: businessCode, fundId: "F1", fundName: "F", entityType: "T", status: "S" })),
      detailsOpen: true,
      fieldEdits: { "FundDetails.Name": "edited" },
      entitiesLoading: true,
      entitySearch: "smith",
    },
  };
}

describe("toggleBusiness", () => {
  it.each<[string, string[], BusinessEntry, string[]]>([
    ["selects an unselected business", [], beta, ["BET02"]],
    ["appends to the selection", ["BET02"], alpha, ["BET02", "ALP01"]],
    ["removes a selected business", ["BET02", "ALP01"], beta, ["ALP01"]],
  ])("%s", (_name, before, toggled, after) => {
    const state = toggleBusinessIn(withSelection(before), toggled);
    expect(state.businesses.selectedBusinessCodes).toEqual(after);
    expect(state.status).toEqual({ kind: "ready" });
    // The open entity and its edits go; the rows of the businesses still selected wait, not current, for the new list.
    expect(state.entities).toEqual({
      ...initialRootState.entities,
      entityRows: before.filter((code) => after.includes(code)).map((code) => expect.objectContaining({ businessCode: code })),
      entityRowsCurrent: false,
      entitiesLoading: true,
      entitySearch: "smith",
    });
    expect(state.businesses.businessSearch).toBe("be");
  });
});

describe("toggleAllBusinesses", () => {
  it.each<[string, BusinessEntry[], string[], string[]]>([
    ["selects every business in directory order from none", directory, [], ["ALP01", "BET02", "CAS03"]],
    ["selects every business from some", directory, ["CAS03"], ["ALP01", "BET02", "CAS03"]],
    ["clears the selection when all are selected", directory, ["CAS03", "ALP01", "BET02"], []],
    ["does nothing useful on an empty directory", [], [], []],
  ])("%s", (_name, businessDirectory, before, after) => {
    const state = toggleAllBusinessesIn(withSelection(before, businessDirectory));
    expect(state.businesses.selectedBusinessCodes).toEqual(after);
    expect(state.status).toEqual({ kind: "ready" });
    expect(state.entities.detailsOpen).toBe(false);
    expect(state.entities.fieldEdits).toEqual({});
  });
});

describe("selection", () => {
  it.each<[string, string[], BusinessEntry[], boolean, boolean]>([
    ["nothing selected", [], [], false, false],
    ["selected out of order are shown in directory order", ["CAS03", "ALP01"], [alpha, cascade], false, false],
    ["a code that is not in the directory is ignored", ["ZZZ99", "BET02"], [beta], false, false],
    ["one business without fund access", ["CAS03"], [cascade], false, true],
    ["every business", ["BET02", "CAS03", "ALP01"], [alpha, beta, cascade], true, false],
  ])("%s", (_name, codes, shown, all, noAccess) => {
    const { businesses } = withSelection(codes);
    const selected = selectedBusinesses(businesses);
    expect(selected).toEqual(shown);
    expect(allSelected(businesses)).toBe(all);
    expect(noFundAccess(selected)).toBe(noAccess);
  });

  it("an empty directory is never all selected", () => {
    expect(allSelected(withSelection([], []).businesses)).toBe(false);
  });
});
