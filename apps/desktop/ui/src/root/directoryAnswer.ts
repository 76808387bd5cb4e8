// Reading the answer of GET "/api/class/businesses". The console keys every
// business by its code, names it and needs to know what the user may do in it:
// an entry without a code, a name or readable permissions, or with a code
// listed before, is left out, and the directory says how many were. Only an
// answer that holds no list of businesses at all is refused, with what was
// wrong, and the directory on screen stays as it was.
import { isRecord, MalformedAnswerError } from "../api/answers";
import type { BusinessDirectory, BusinessEntry, BusinessRef } from "./businessState";

// More than a person can pick from; the selector stays quick up to here.
export const MAX_DIRECTORY_SIZE = 5000;

const PREFIX = "The business list from the service could not be used";

function isFilledText(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

function readEntry(value: unknown): BusinessEntry | null {
  if (!isRecord(value)) return null;
  const { businessCode, businessName, permissions } = value;
  if (!isFilledText(businessCode) || !isFilledText(businessName)) return null;
  if (!isRecord(permissions) || typeof permissions.canReadFunds !== "boolean" || typeof permissions.canUpdateFunds !== "boolean") {
    return null;
  }
  return value as unknown as BusinessEntry;
}

function readRef(value: unknown): BusinessRef | null {
  return isRecord(value) && isFilledText(value.businessCode) && typeof value.businessName === "string"
    ? (value as unknown as BusinessRef)
    : null;
}

export function readBusinessDirectory(answer: unknown): BusinessDirectory {
  const businesses = isRecord(answer) ? answer.businesses : undefined;
  if (!isRecord(answer) || !Array.isArray(businesses)) throw new MalformedAnswerError(`${PREFIX}: it has no list of businesses.`);

  const entries: BusinessEntry[] = [];
  const seen = new Set<string>();
  for (const value of businesses) {
    const entry = readEntry(value);
    if (!entry || seen.has(entry.businessCode) || entries.length === MAX_DIRECTORY_SIZE) continue;
    seen.add(entry.businessCode);
    entries.push(entry);
  }

  // The grants to reconnect and the active business only inform: what cannot be read of them is passed over.
  const { reconnectRequiredBusinesses, activeBusiness } = answer;
  const reconnect = Array.isArray(reconnectRequiredBusinesses)
    ? reconnectRequiredBusinesses.map(readRef).filter((ref): ref is BusinessRef => ref !== null)
    : [];
  return {
    businesses: entries,
    reconnectRequiredBusinesses: reconnect,
    activeBusiness: readRef(activeBusiness),
    leftOut: businesses.length - entries.length,
  };
}
