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

export interface EntitiesSlice {
  entityRows: EntityRow[];
  // false while the rows shown are not the answer for the selection in hand:
  // a load failed and kept the rows it found, or the selection changed and
  // the rows of the businesses still selected wait for the new load.
  entityRowsCurrent: boolean;
  entitySearch: string;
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

// Drops everything that hangs on the entity list; the loading flag and the
// search text belong to the list's own lifecycle and stay.
export function resetEntityState(slice: EntitiesSlice): EntitiesSlice {
  return {
    ...initialEntitiesSlice,
    entitiesLoading: slice.entitiesLoading,
    entitySearch: slice.entitySearch,
  };
}
