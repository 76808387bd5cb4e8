// Reading the answer of GET "/api/class/businesses". The console keys every
// business by its code and shows its name, so a list with a business the console
// cannot tell apart or name is refused as a whole, with what was wrong, and the
// directory on screen stays as it was.
import { isRecord, MalformedAnswerError } from "../api/answers";
import type { BusinessDirectory, BusinessEntry, BusinessRef } from "./businessState";

// More than a person can pick from; the selector stays quick up to here.
export const MAX_DIRECTORY_SIZE = 5000;

const PREFIX = "The business list from the service could not be used";

function refuse(reason: string): never {
  throw new MalformedAnswerError(`${PREFIX}: ${reason}.`);
}

function isFilledText(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

function readEntry(value: unknown, position: number): BusinessEntry {
  const where = `business ${position}`;
  if (!isRecord(value)) refuse(`${where} is not a record`);
  const { businessCode, businessName, permissions } = value;
  if (!isFilledText(businessCode)) refuse(`${where} has no business code`);
  if (!isFilledText(businessName)) refuse(`${where} (${businessCode}) has no name`);
  if (!isRecord(permissions) || typeof permissions.canReadFunds !== "boolean" || typeof permissions.canUpdateFunds !== "boolean") {
    refuse(`${where} (${businessCode}) has no readable permissions`);
  }
  return value as unknown as BusinessEntry;
}

function readRef(value: unknown, what: string): BusinessRef {
  if (!isRecord(value) || !isFilledText(value.businessCode) || typeof value.businessName !== "string") {
    refuse(`${what} is not a business reference`);
  }
  return value as unknown as BusinessRef;
}

export function readBusinessDirectory(answer: unknown): BusinessDirectory {
  if (!isRecord(answer)) refuse("the answer is not a record");
  const { businesses, reconnectRequiredBusinesses, activeBusiness } = answer;
  if (!Array.isArray(businesses)) refuse("it has no list of businesses");
  if (businesses.length > MAX_DIRECTORY_SIZE) {
    refuse(`it lists ${businesses.length} businesses, more than the ${MAX_DIRECTORY_SIZE} the console can show`);
  }
  const seen = new Set<string>();
  const entries = businesses.map((value, index) => {
    const entry = readEntry(value, index + 1);
    if (seen.has(entry.businessCode)) refuse(`the business code ${entry.businessCode} appears more than once`);
    seen.add(entry.businessCode);
    return entry;
  });

  let reconnect: BusinessRef[] = [];
  if (reconnectRequiredBusinesses !== undefined && reconnectRequiredBusinesses !== null) {
    if (!Array.isArray(reconnectRequiredBusinesses)) refuse("its grants to reconnect are not a list");
    reconnect = reconnectRequiredBusinesses.map((value, index) => readRef(value, `grant to reconnect ${index + 1}`));
  }

  const active = activeBusiness === undefined || activeBusiness === null ? null : readRef(activeBusiness, "its active business");
  return { businesses: entries, reconnectRequiredBusinesses: reconnect, activeBusiness: active };
}
