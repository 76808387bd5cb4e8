import { describe, expect, it } from "vitest";
import { applyBusinessDirectory, initialBusinessesSlice, type BusinessDirectory } from "./businessState";

const alpha = { businessCode: "A", businessName: "Alpha", permissions: { canReadFunds: true, canUpdateFunds: true } };
const beta = { businessCode: "B", businessName: "Beta", permissions: { canReadFunds: false, canUpdateFunds: false } };
const before = { ...initialBusinessesSlice, selectedBusinessCodes: ["OLD"], businessSearch: "al" };

describe("applyBusinessDirectory", () => {
  it.each<[string, Partial<BusinessDirectory>, boolean, string[]]>([
    ["selects the active business when asked", { activeBusiness: { businessCode: "B", businessName: "Beta" } }, true, ["B"]],
    ["selects nothing when not asked", { activeBusiness: { businessCode: "B", businessName: "Beta" } }, false, []],
    ["a null active business selects nothing", { activeBusiness: null }, true, []],
    ["a missing active business selects nothing", {}, true, []],
  ])("%s", (_name, extra, select, selected) => {
    const directory: BusinessDirectory = { businesses: [alpha, beta], reconnectRequiredBusinesses: [{ businessCode: "C", businessName: "Gamma" }], ...extra };
    const slice = applyBusinessDirectory(before, directory, select);
    expect(slice.businessDirectory).toEqual([alpha, beta]);
    expect(slice.reconnectRequiredBusinesses).toEqual([{ businessCode: "C", businessName: "Gamma" }]);
    expect(slice.selectedBusinessCodes).toEqual(selected);
    expect(slice.businessSearch).toBe("al");
  });

  it("treats missing lists in the answer as empty", () => {
    const slice = applyBusinessDirectory(before, {} as BusinessDirectory, true);
    expect(slice.businessDirectory).toEqual([]);
    expect(slice.reconnectRequiredBusinesses).toEqual([]);
  });
});
