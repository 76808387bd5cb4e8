// CSV text as RFC 4180 writes it: records end with CRLF; a field that holds
// a comma, a double quote, a CR or an LF is put in double quotes, with each
// double quote inside doubled. The text starts with a byte order mark, which
// is how spreadsheet programs tell UTF-8 from their own code page.
//
// A cell that begins with "=", "+", "-", "@", a tab or a carriage return
// would be read as a formula by a spreadsheet program (formula injection:
// a fund named "=HYPERLINK(...)" would become a live link); such a cell is
// written with a "'" before it, which the program shows as text.
export const BYTE_ORDER_MARK = "\uFEFF";

const FORMULA_START = /^[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\r\n]/;

export function csvField(text: string): string {
  const safe = FORMULA_START.test(text) ? `'${text}` : text;
  return NEEDS_QUOTES.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

// Half of a surrogate pair without the other half is no character: UTF-8
// cannot carry it (nor can the JSON that takes the text to the shell), so it
// is written as U+FFFD, the replacement character.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

// `records`: the header's fields first, then each row's.
export function csvText(records: Iterable<readonly string[]>): string {
  const lines: string[] = [];
  for (const record of records) lines.push(record.map(csvField).join(",") + "\r\n");
  return BYTE_ORDER_MARK + lines.join("").replace(LONE_SURROGATE, "\uFFFD");
}
