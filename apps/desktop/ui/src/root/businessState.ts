// The business directory the Class connection gives, and the selection in it.

export interface BusinessPermissions {
  canReadFunds: boolean;
  canUpdateFunds: boolean;
}

export interface BusinessEntry {
  businessCode: string;
  businessName: string;
  permissions: BusinessPermissions;
}

export interface BusinessRef {
  businessCode: string;
  businessName: string;
}

export interface BusinessDirectory {
  businesses: BusinessEntry[];
  reconnectRequiredBusinesses: BusinessRef[];
  activeBusiness?: BusinessRef | null;
  // How many entries of the service's list the console could not use.
  leftOut?: number;
}

export interface BusinessesSlice {
  businessDirectory: BusinessEntry[];
  reconnectRequiredBusinesses: BusinessRef[];
  selectedBusinessCodes: string[];
  businessSearch: string;
  // Entries of the last directory answer that were left out (see directoryAnswer.ts).
  directoryLeftOut: number;
}

export const initialBusinessesSlice: BusinessesSlice = {
  businessDirectory: [],
  reconnectRequiredBusinesses: [],
  selectedBusinessCodes: [],
  businessSearch: "",
  directoryLeftOut: 0,
};

// The directory and the selection are replaced; the search text stays.
export function applyBusinessDirectory(
  slice: BusinessesSlice,
  directory: BusinessDirectory,
  selectActiveBusiness: boolean,
): BusinessesSlice {
  const activeCode = directory.activeBusiness?.businessCode;
  return {
    ...slice,
    businessDirectory: Array.isArray(directory.businesses) ? directory.businesses : [],
    reconnectRequiredBusinesses: Array.isArray(directory.reconnectRequiredBusinesses)
      ? directory.reconnectRequiredBusinesses
      : [],
    selectedBusinessCodes: selectActiveBusiness && typeof activeCode === "string" ? [activeCode] : [],
    directoryLeftOut: directory.leftOut ?? 0,
  };
}

function sameEntries<T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean): boolean {
  return a.length === b.length && a.every((entry, index) => same(entry, b[index]!));
}

// Whether an answer lists the very directory in hand: the same businesses in
// the same order with the same names and permissions, and the same grants to
// reconnect.
export function sameDirectory(slice: BusinessesSlice, directory: BusinessDirectory): boolean {
  return (
    slice.directoryLeftOut === (directory.leftOut ?? 0) &&
    sameEntries(
      slice.businessDirectory,
      directory.businesses,
      (x, y) =>
        x.businessCode === y.businessCode &&
        x.businessName === y.businessName &&
        x.permissions.canReadFunds === y.permissions.canReadFunds &&
        x.permissions.canUpdateFunds === y.permissions.canUpdateFunds,
    ) &&
    sameEntries(
      slice.reconnectRequiredBusinesses,
      directory.reconnectRequiredBusinesses,
      (x, y) => x.businessCode === y.businessCode && x.businessName === y.businessName,
    )
  );
}

// A directory loaded again (the desktop data load, a check of the Class poll):
// when it is the directory in hand, nothing changes, so the user's selection,
// the entity list and an open entity with its edits stay; otherwise it is
// applied as a new directory.
export function refreshBusinessDirectory(
  slice: BusinessesSlice,
  directory: BusinessDirectory,
  selectActiveBusiness: boolean,
): BusinessesSlice {
  return slice.businessDirectory.length > 0 && sameDirectory(slice, directory)
    ? slice
    : applyBusinessDirectory(slice, directory, selectActiveBusiness);
}

// What the end of a session, a disconnect and an expired connection leave.
export function emptyDirectory(slice: BusinessesSlice): BusinessesSlice {
  return { ...slice, businessDirectory: [], reconnectRequiredBusinesses: [], selectedBusinessCodes: [], directoryLeftOut: 0 };
}

// The selected entries in directory order, whatever the order of the codes;
// a code that matches no entry is ignored.
export function selectedBusinesses(slice: Pick<BusinessesSlice, "businessDirectory" | "selectedBusinessCodes">): BusinessEntry[] {
  const { businessDirectory, selectedBusinessCodes } = slice;
  if (selectedBusinessCodes.length === 0) return [];
  const codes = new Set(selectedBusinessCodes);
  return businessDirectory.filter((entry) => codes.has(entry.businessCode));
}

// Businesses are selected, and none of them may read funds.
export function noFundAccess(selected: readonly BusinessEntry[]): boolean {
  return selected.length > 0 && selected.every((entry) => !entry.permissions.canReadFunds);
}
