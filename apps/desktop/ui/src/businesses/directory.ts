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
}

export interface BusinessesSlice {
  businessDirectory: BusinessEntry[];
  reconnectRequiredBusinesses: BusinessRef[];
  selectedBusinessCodes: string[];
  businessSearch: string;
}

export const initialBusinessesSlice: BusinessesSlice = {
  businessDirectory: [],
  reconnectRequiredBusinesses: [],
  selectedBusinessCodes: [],
  businessSearch: "",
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
  };
}

// What the end of a session, a disconnect and an expired connection leave.
export function emptyDirectory(slice: BusinessesSlice): BusinessesSlice {
  return { ...slice, businessDirectory: [], reconnectRequiredBusinesses: [], selectedBusinessCodes: [] };
}
