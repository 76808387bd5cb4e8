// Entity records are read and written without losing a digit of their numbers.
// JSON.parse turns 9007199254740993 into 9007199254740992 (a double has 53 bits
// of integer precision), so a save would quietly change members the user never
// touched. Here every number of a record stays the text it arrived as (a
// LosslessNumber) and is written back as that text; only the numbers the user
// edits are made anew.
import { isLosslessNumber, isSafeNumber, LosslessNumber, parse, stringify } from "lossless-json";
import { isRecord } from "../api/answers";

export { isLosslessNumber };

export function readRecordJson(text: string): unknown {
  return parse(text);
}

export function writeRecordJson(value: unknown): string {
  const text = stringify(value);
  if (text === undefined) throw new TypeError("The entity record cannot be written as JSON.");
  return text;
}

// A JSON object of a record: a number held as its text is no object.
export function isJsonObject(value: unknown): value is Record<string, unknown> {
  return isRecord(value) && !isLosslessNumber(value);
}

export function isJsonNumber(value: unknown): value is number | LosslessNumber {
  return typeof value === "number" || isLosslessNumber(value);
}

// A number as the form shows it: as JavaScript writes it (2.5e-7, not the
// 2.5e-07 another writer may send) wherever that is the same value; the digits
// as they arrived where a double cannot hold them.
export function numberText(value: number | LosslessNumber): string {
  if (typeof value === "number") return JSON.stringify(value);
  return isSafeNumber(value.value) ? JSON.stringify(Number(value.value)) : value.value;
}

// A record's value as compact JSON text, its numbers written as numberText does.
export function jsonText(value: unknown): string {
  return writeRecordJson(value === undefined ? null : shown(value));
}

function shown(value: unknown): unknown {
  if (isLosslessNumber(value)) return new LosslessNumber(numberText(value));
  if (Array.isArray(value)) return value.map(shown);
  if (isJsonObject(value)) {
    const out: Record<string, unknown> = {};
    for (const name of Object.keys(value)) {
      Object.defineProperty(out, name, { value: shown(value[name]), writable: true, enumerable: true, configurable: true });
    }
    return out;
  }
  return value;
}

// A decimal number as typed (sign, fraction, exponent, blanks already gone)
// turned into a value that keeps every digit: a plain number where a double
// holds it exactly, else the number in JSON's own spelling ("+.5" -> 0.5,
// "007" -> 7, "5." -> 5).
export function exactNumber(decimal: string): number | LosslessNumber {
  const number = Number(decimal);
  const parts = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(decimal);
  if (!parts) return number;
  const [, sign, whole, fraction = "", exponent] = parts;
  const spelled = `${sign === "-" ? "-" : ""}${whole.replace(/^0+(?=\d)/, "") || "0"}${fraction ? `.${fraction}` : ""}${exponent !== undefined ? `e${exponent}` : ""}`;
  return isSafeNumber(spelled) ? number : new LosslessNumber(spelled);
}
