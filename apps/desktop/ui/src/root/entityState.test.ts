import { describe, expect, it } from "vitest";
import { initialEntitiesSlice, resetEntityState, type EntitiesSlice } from "./entityState";

describe("resetEntityState", () => {
  it("drops rows, selection, details and edits but keeps the loading flag, the search, the sort and the export", () => {
    const busy: EntitiesSlice = {
      entityRows: [{ businessCode: "A", businessName: "Alpha", fundId: "F", fundName: "N", entityType: "T", status: "S" }],
      entityRowsCurrent: false,
      entitySearch: "smsf",
      entitySort: { column: "fundId", direction: "descending" },
      entityExport: { kind: "running" },
      entitiesLoading: true,
      selectedEntity: { businessCode: "A", fundId: "F" },
      entityDetails: { fundId: "F", fundName: "N", details: {}, permissions: { canUpdate: true } },
      detailsLoading: true,
      detailsOpen: true,
      detailsSaving: true,
      detailsError: "x",
      saveError: "y",
      fieldEdits: { "FundDetails.Name": "New" },
      detailsDirty: true,
      fieldErrors: { "FundDetails.Size": "Enter a number, such as 1250000.50." },
    };
    expect(resetEntityState(busy)).toEqual({
      ...initialEntitiesSlice,
      entitySearch: "smsf",
      entitySort: { column: "fundId", direction: "descending" },
      entityExport: { kind: "running" },
      entitiesLoading: true,
    });
  });
});
