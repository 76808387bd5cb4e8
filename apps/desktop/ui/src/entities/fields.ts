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

export const NUMBER_EXPECTED_TEXT = "Enter a number, such as 1250000.50.";
export const BOOLEAN_EXPECTED_TEXT = "Enter true or false.";

export function jsonExpectedText(reason: string): string {
  return `Enter valid JSON: ${reason}.`;
}

// The JSON reader's account of where the text stops being JSON, as one short
// clause: "array item or end of array ']' expected but reached the end of the
// text". Its positions count from 0; people count characters from 1.
function jsonReason(failure: unknown): string {
  const text = failure instanceof Error ? failure.message.trim().replace(/\.$/, "") : "";
  if (text === "") return "the text cannot be read as JSON";
  // "Array item expected" -> "array item expected"; "JSON value" stays.
  const clause = /^[A-Z][a-z]/.test(text) ? text.charAt(0).toLowerCase() + text.slice(1) : text;
  return clause
    .replace(/reached end of input at position \d+$/, "reached the end of the text")
    .replace(/ at position (\d+)$/, (_match, at: string) => ` at character ${Number(at) + 1}`);
}

// An edited text read back as a value of the field's kind, or why it cannot be.
export type EditReading = { ok: true; value: unknown } | { ok: false; message: string };

export function editedValue(kind: FieldKind, text: string): EditReading {
  switch (kind) {
    case "number": {
      const trimmed = text.trim();
      if (trimmed === "") return { ok: true, value: 0 };
      if (!DECIMAL.test(trimmed) || !Number.isFinite(Number(trimmed))) return { ok: false, message: NUMBER_EXPECTED_TEXT };
      return { ok: true, value: exactNumber(trimmed) };
    }
    case "boolean": {
      const word = text.trim().toLowerCase();
      if (word === "true" || word === "false") return { ok: true, value: word === "true" };
      return { ok: false, message: BOOLEAN_EXPECTED_TEXT };
    }
    case "json":
      try {
        return { ok: true, value: readRecordJson(text) };
      } catch (failure) {
        return { ok: false, message: jsonExpectedText(jsonReason(failure)) };
      }
    case "string":
      return { ok: true, value: text };
  }
}

const hasEdit = (edits: Readonly<Record<string, string>>, field: DetailField) =>
  Object.prototype.hasOwnProperty.call(edits, field.path);

// Every edit a save would write, read as its field's kind: the values by
// field in field order, and the message of each edit that does not read, by
// the field's path.
function readEdits(fields: readonly DetailField[], edits: Readonly<Record<string, string>>) {
  const values: [DetailField, unknown][] = [];
  const errors: Record<string, string> = {};
  for (const field of fields) {
    if (isLockedField(field) || !hasEdit(edits, field)) continue;
    const reading = editedValue(field.kind, edits[field.path]);
    if (reading.ok) values.push([field, reading.value]);
    else errors[field.path] = reading.message;
  }
  return { values, errors };
}

export function editErrors(fields: readonly DetailField[], edits: Readonly<Record<string, string>>): Record<string, string> {
  return readEdits(fields, edits).errors;
}

// The detail data with the edits applied: a deep copy through its JSON text,
// with each edited field that is not locked written in field order. Data that
// is not an object is shown as the one field "value"; its edit is the whole
// new data. When an edit does not read as its field's kind nothing is
// written: the answer is then the messages, and nothing may be sent.
export function editedDetails(
  data: unknown,
  fields: readonly DetailField[],
  edits: Readonly<Record<string, string>>,
): { ok: true; data: unknown } | { ok: false; errors: Record<string, string> } {
  const { values, errors } = readEdits(fields, edits);
  if (Object.keys(errors).length > 0) return { ok: false, errors };
  if (!isJsonObject(data)) {
    const edited = values.find(([field]) => field.names.length === 0);
    return { ok: true, data: edited ? edited[1] : data === undefined ? null : readRecordJson(writeRecordJson(data)) };
  }
  const copy = readRecordJson(writeRecordJson(data)) as Record<string, unknown>;
  for (const [field, value] of values) setValueAtPath(copy, field.names, value);
  return { ok: true, data: copy };
}

// Whether the field's edit differs from its loaded text.
export function isFieldChanged(field: DetailField, edits: Readonly<Record<string, string>>): boolean {
  return hasEdit(edits, field) && edits[field.path] !== field.value;
}

// Some field has an edit that differs from its loaded text.
export function detailsDirty(fields: readonly DetailField[] | null, edits: Readonly<Record<string, string>>): boolean {
  if (!fields) return false;
  return fields.some((field) => isFieldChanged(field, edits));
}
