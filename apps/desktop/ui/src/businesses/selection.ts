// Choosing businesses: the selection rules, the business filter and the access labels.
import type { ConsoleApp } from "../root/app";
import type { RootState } from "../root/state";
import { resetEntityState } from "../root/entityState";
import { askBeforeDiscarding } from "../root/unsavedEdits";
import type { BusinessEntry, BusinessPermissions, BusinessesSlice } from "../root/businessState";

export function allSelected(slice: BusinessesSlice): boolean {
  return slice.businessDirectory.length > 0 && slice.selectedBusinessCodes.length === slice.businessDirectory.length;
}

// "1 business from the service could not be read and is left out."
export function leftOutNotice(count: number): string | null {
  if (count <= 0) return null;
  return count === 1
    ? "1 business from the service could not be read and is left out."
    : `${count} businesses from the service could not be read and are left out.`;
}

export function permissionLabel(permissions: BusinessPermissions): string {
  if (!permissions.canReadFunds) return "No fund access";
  return permissions.canUpdateFunds ? "Update access" : "Read only";
}

// The lower-cased "name code" of each entry, made once per directory: the
// filter runs on every keystroke.
const searchKeys = new WeakMap<readonly BusinessEntry[], string[]>();

function keysOf(directory: readonly BusinessEntry[]): string[] {
  let keys = searchKeys.get(directory);
  if (!keys) {
    keys = directory.map((entry) => `${entry.businessName} ${entry.businessCode}`.toLowerCase());
    searchKeys.set(directory, keys);
  }
  return keys;
}

export function filterBusinesses(directory: readonly BusinessEntry[], search: string): readonly BusinessEntry[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return directory;
  const keys = keysOf(directory);
  return directory.filter((_entry, index) => keys[index].includes(needle));
}

// A new selection closes the open entity (unsaved edits go with it) and
// removes an error banner. The rows of the businesses that stay selected stay
// in view, marked as not current, until the new list arrives.
function withSelection(state: RootState, selectedBusinessCodes: string[]): RootState {
  const still = new Set(selectedBusinessCodes);
  return {
    ...state,
    businesses: { ...state.businesses, selectedBusinessCodes },
    entities: {
      ...resetEntityState(state.entities),
      entityRows: state.entities.entityRows.filter((row) => still.has(row.businessCode)),
      entityRowsCurrent: false,
    },
    status: { kind: "ready" },
  };
}

export function toggleBusinessIn(state: RootState, entry: BusinessEntry): RootState {
  const codes = state.businesses.selectedBusinessCodes;
  const next = codes.includes(entry.businessCode)
    ? codes.filter((code) => code !== entry.businessCode)
    : [...codes, entry.businessCode];
  return withSelection(state, next);
}

export function toggleAllBusinessesIn(state: RootState): RootState {
  const { businessDirectory, selectedBusinessCodes } = state.businesses;
  const next =
    selectedBusinessCodes.length === businessDirectory.length ? [] : businessDirectory.map((entry) => entry.businessCode);
  return withSelection(state, next);
}

// With unsaved edits of an open entity, the selection changes only once the
// user chose to discard them.
export function toggleBusiness(app: ConsoleApp, entry: BusinessEntry): Promise<void> {
  return askBeforeDiscarding(app, "change-business-selection", () => app.store.update((state) => toggleBusinessIn(state, entry)));
}

export function toggleAllBusinesses(app: ConsoleApp): Promise<void> {
  return askBeforeDiscarding(app, "change-business-selection", () => app.store.update(toggleAllBusinessesIn));
}

export function setBusinessSearch(app: ConsoleApp, businessSearch: string): void {
  app.store.update((state) => ({ ...state, businesses: { ...state.businesses, businessSearch } }));
}
