// The entity list of the selected businesses and the details of the open entity.

export interface EntityRow {
  businessCode: string;
  businessName: string;
  fundId: string;
  fundName: string;
  entityType: string;
  status: string;
  [member: string]: unknown;
}

export interface SelectedEntity {
  businessCode: string;
  fundId: string;
  // Which of the rows with this business code and fundId was opened, when the
  // list holds more than one (see rowOccurrence); absent for the first.
  occurrence?: number;
}

export interface FundRecord {
  fundId: string;
  fundName: string;
  details: unknown;
  permissions: { canUpdate: boolean };
}

// The columns the table shows and sorts by.
export type EntityColumn = "businessCode" | "fundName" | "fundId" | "entityType" | "status";

// The table's order: by one column, one way; none keeps the directory order.
export interface EntitySort {
  column: EntityColumn;
  direction: "ascending" | "descending";
}

// The CSV export: whether one runs (its dialog is open or its file is being
// written), and how the last one ended.
export type EntityExport =
  | { kind: "idle" }
  | { kind: "running" }
  | { kind: "saved"; fileName: string; count: number }
  | { kind: "failed"; message: string };

export interface EntitiesSlice {
  entityRows: EntityRow[];
  // false while the rows shown are not the answer for the selection in hand:
  // a load failed and kept the rows it found, or the selection changed and
  // the rows of the businesses still selected wait for the new load.
  entityRowsCurrent: boolean;
  entitySearch: string;
  // A view over the rows: the rows themselves stay in directory order.
  entitySort: EntitySort | null;
  entityExport: EntityExport;
  entitiesLoading: boolean;
  selectedEntity: SelectedEntity | null;
  entityDetails: FundRecord | null;
  detailsLoading: boolean;
  detailsOpen: boolean;
  detailsSaving: boolean;
  detailsError: string | null;
  saveError: string | null;
  fieldEdits: Record<string, string>;
  // Some field's edit differs from its loaded text: there are unsaved edits.
  // Kept with every change of the edits (the entity area decides it), so that
  // the actions that would drop them know to ask first.
  detailsDirty: boolean;
  // The message of each edit that a save found not to read as its field's
  // kind, by the field's path; nothing was sent.
  fieldErrors: Record<string, string>;
}

export const initialEntitiesSlice: EntitiesSlice = {
  entityRows: [],
  entityRowsCurrent: true,
  entitySearch: "",
  entitySort: null,
  entityExport: { kind: "idle" },
  entitiesLoading: false,
  selectedEntity: null,
  entityDetails: null,
  detailsLoading: false,
  detailsOpen: false,
  detailsSaving: false,
  detailsError: null,
  saveError: null,
  fieldEdits: {},
  detailsDirty: false,
  fieldErrors: {},
};

// Drops everything that hangs on the entity list; the loading flag, the
// search text, the sort and the export belong to the table and stay.
export function resetEntityState(slice: EntitiesSlice): EntitiesSlice {
  return {
    ...initialEntitiesSlice,
    entitiesLoading: slice.entitiesLoading,
    entitySearch: slice.entitySearch,
    entitySort: slice.entitySort,
    entityExport: slice.entityExport,
  };
}
