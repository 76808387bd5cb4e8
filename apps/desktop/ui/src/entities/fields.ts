// The details form follows from the data: every value becomes one labelled
// field, grouped into one section per top-level member. A field keeps the
// member names leading to it as a list, so a name that holds a dot ("a.b") is
// never mistaken for two levels; the names are joined only into the field's key.
import { exactNumber, isJsonNumber, isJsonObject, jsonText, numberText, readRecordJson, writeRecordJson } from "./detailsJson";

export type FieldKind = "string" | "number" | "boolean" | "json";

export interface DetailField {
  // The key of the field's edit: the member names joined by "." (a "." or "\"
  // inside a name escaped by "\"); "value" when the data is not an object.
  path: string;
  // Member names from the top of the data down to the value; empty when the
  // data itself is not an object.
  names: readonly string[];
  section: string;
  label: string;
  value: string;
  kind: FieldKind;
}

const UPPER_CASE_WORDS = new Set(["abn", "tfn", "sfn", "rse", "url", "id"]);

export function fieldLabel(name: string): string {
  // 1. Every run of digits in square brackets becomes one blank and the digits.
  const unbracketed = name.replace(/\[(\d+)\]/g, " $1");
  // 2. A blank between a-z or 0-9 and a following A-Z.
  const split = unbracketed.replace(/([a-z0-9])(?=[A-Z])/g, "$1 ");
  // 3. Words between runs of blanks, "_" and "-".
  const words = split.split(/[ _-]+/).filter((word) => word !== "");
  // 4. and 5.
  return words
    .map((word) => {
      const lower = word.toLowerCase();
      return UPPER_CASE_WORDS.has(lower) ? lower.toUpperCase() : lower.charAt(0).toUpperCase() + lower.slice(1);
    })
    .join(" ");
}

export function fieldPath(names: readonly string[]): string {
  if (names.length === 0) return "value";
  return names.map((name) => name.replace(/[\\.]/g, (c) => `\\${c}`)).join(".");
}

// The data the form shows and a save sends: `details.Data` when that is an object.
export function detailsData(details: unknown): unknown {
  return isJsonObject(details) && isJsonObject(details.Data) ? details.Data : details;
}

function leafText(value: unknown): [string, FieldKind] {
  if (value === null || value === undefined) return ["", "string"];
  if (isJsonNumber(value)) return [numberText(value), "number"];
  if (typeof value === "boolean") return [value ? "true" : "false", "boolean"];
  if (typeof value === "string") return [value, "string"];
  return [jsonText(value), "json"];
}

function ownMember(record: Record<string, unknown>, name: string): unknown {
  return Object.prototype.hasOwnProperty.call(record, name) ? record[name] : undefined;
}

export function flattenDetailFields(data: unknown): DetailField[] {
  const fields: DetailField[] = [];
  const visit = (value: unknown, names: string[], section: string) => {
    if (isJsonObject(value)) {
      for (const name of Object.keys(value)) {
        const memberNames = [...names, name];
        visit(ownMember(value, name), memberNames, section === "" ? fieldLabel(memberNames[0]) : section);
      }
      return;
    }
    const [text, kind] = Array.isArray(value) ? [jsonText(value), "json" as const] : leafText(value);
    fields.push({
      path: fieldPath(names),
      names,
      section: section === "" ? "General" : section,
      label: fieldLabel(names.length === 0 ? "value" : names[names.length - 1]),
      value: text,
      kind,
    });
  };
  visit(data, [], "");
  return fields;
}

export interface DetailSection {
  title: string;
  fields: DetailField[];
  // Each field's place in the record's list of fields.
  places: number[];
}

// Sections in the order of their first field, fields in field order.
export function groupSections(fields: readonly DetailField[]): DetailSection[] {
  const sections = new Map<string, DetailSection>();
  fields.forEach((field, place) => {
    let section = sections.get(field.section);
    if (!section) {
      section = { title: field.section, fields: [], places: [] };
      sections.set(field.section, section);
    }
    section.fields.push(field);
    section.places.push(place);
  });
  return [...sections.values()];
}

// How many fields of `section` are among the record's first `count` fields.
export function fieldsAmongFirst(section: DetailSection, count: number): number {
  let low = 0;
  let high = section.places.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (section.places[middle] < count) low = middle + 1;
    else high = middle;
  }
  return low;
}

// Class owns everything under Link and the fund's code; the service keeps them.
export function isLockedField(field: Pick<DetailField, "names">): boolean {
  const [first, second] = field.names;
  return first === "Link" || (field.names.length === 2 && first === "FundDetails" && second === "Code");
}

// Writes `value` at the member named by `names`, putting an empty object in
// place of every intermediate member that is not one. Members are defined, not
// assigned, so a name like "__proto__" is an ordinary member here.
export function setValueAtPath(target: Record<string, unknown>, names: readonly string[], value: unknown): void {
  const define = (record: Record<string, unknown>, name: string, member: unknown) =>
    Object.defineProperty(record, name, { value: member, writable: true, enumerable: true, configurable: true });
  let record = target;
  for (const name of names.slice(0, -1)) {
    let next = ownMember(record, name);
    if (!isJsonObject(next)) {
      next = {};
      define(record, name, next);
    }
    record = next as Record<string, unknown>;
  }
  define(record, names[names.length - 1], value);
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// An edited text turned back into a value by the field's kind.
export function editedValue(kind: FieldKind, text: string): unknown {
  switch (kind) {
    case "number": {
      const trimmed = text.trim();
      if (trimmed === "") return 0;
      const number = DECIMAL.test(trimmed) ? Number(trimmed) : NaN;
      return Number.isFinite(number) ? exactNumber(trimmed) : text;
    }
    case "boolean":
      return text.toLowerCase() === "true";
    case "json":
      try {
        return readRecordJson(text);
      } catch {
        return text;
      }
    case "string":
      return text;
  }
}

// The detail data with the edits applied: a deep copy through its JSON text,
// with each edited field that is not locked written in field order. Data that
// is not an object is shown as the one field "value"; its edit is the whole new data.
export function editedDetails(data: unknown, fields: readonly DetailField[], edits: Readonly<Record<string, string>>): unknown {
  const has = (field: DetailField) => Object.prototype.hasOwnProperty.call(edits, field.path);
  if (!isJsonObject(data)) {
    const field = fields.find((f) => f.names.length === 0 && has(f));
    return field ? editedValue(field.kind, edits[field.path]) : data === undefined ? null : readRecordJson(writeRecordJson(data));
  }
  const copy = readRecordJson(writeRecordJson(data)) as Record<string, unknown>;
  for (const field of fields) {
    if (isLockedField(field) || !has(field)) continue;
    setValueAtPath(copy, field.names, editedValue(field.kind, edits[field.path]));
  }
  return copy;
}

// Some field has an edit that differs from its loaded text.
export function detailsDirty(fields: readonly DetailField[] | null, edits: Readonly<Record<string, string>>): boolean {
  if (!fields) return false;
  return fields.some((field) => Object.prototype.hasOwnProperty.call(edits, field.path) && edits[field.path] !== field.value);
}
