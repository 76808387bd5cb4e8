// The entity rows: reading the service's funds list, the entity filter and the count line.
import { isRecord, MalformedAnswerError } from "../api/answers";
import type { BusinessEntry } from "../root/businessState";
import type { EntityRow, EntitySort, SelectedEntity } from "../root/entityState";
import { userOrder, type Orderer } from "./order";

export function entityKey(entity: EntityRow | SelectedEntity): string {
  return `${entity.businessCode}:${entity.fundId}`;
}

// A business may list one fundId more than once. Such rows are still
// different rows: each is selected and opened by itself (the record the
// service gives for that fundId is the same). The first row of a fundId has
// occurrence 0, the next 1, and so on, within its business's list.
const occurrences = new WeakMap<EntityRow, number>();

export function rowOccurrence(row: EntityRow): number {
  return occurrences.get(row) ?? 0;
}

export function isSelectedRow(selected: SelectedEntity | null, row: EntityRow): boolean {
  return selected !== null && entityKey(selected) === entityKey(row) && (selected.occurrence ?? 0) === rowOccurrence(row);
}

// The selection of a row.
export function selectionOf(row: EntityRow): SelectedEntity {
  const occurrence = rowOccurrence(row);
  return occurrence === 0
    ? { businessCode: row.businessCode, fundId: row.fundId }
    : { businessCode: row.businessCode, fundId: row.fundId, occurrence };
}

// The members the table shows and the filter reads are texts; a number or a
// boolean is shown as written, anything else (missing, null, a record) as empty.
export function shownText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "";
}

// A row with some members replaced: still the same occurrence of its fundId.
export function rowWith(row: EntityRow, members: Partial<EntityRow>): EntityRow {
  const next = { ...row, ...members };
  const occurrence = occurrences.get(row);
  if (occurrence !== undefined) occurrences.set(next, occurrence);
  return next;
}

// Every member of each fund is kept; the shown members are made texts and the
// business's code and name replace members of those names.
export function readFundRows(answer: unknown, business: BusinessEntry): EntityRow[] {
  const funds = isRecord(answer) ? answer.funds : undefined;
  if (!Array.isArray(funds)) {
    throw new MalformedAnswerError(`The entity list of ${business.businessCode} from the service could not be used: it has no list of funds.`);
  }
  const rows: EntityRow[] = [];
  const seen = new Map<string, number>();
  for (const fund of funds) {
    // An element that is no record holds nothing a row could show.
    if (!isRecord(fund)) continue;
    const row: EntityRow = {
      ...fund,
      fundId: shownText(fund.fundId),
      fundName: shownText(fund.fundName),
      entityType: shownText(fund.entityType),
      status: shownText(fund.status),
      businessCode: business.businessCode,
      businessName: business.businessName,
    };
    const occurrence = seen.get(row.fundId) ?? 0;
    seen.set(row.fundId, occurrence + 1);
    if (occurrence > 0) occurrences.set(row, occurrence);
    rows.push(row);
  }
  return rows;
}

// The lower-cased text each row is searched by, made once per list: the filter
// runs on every keystroke.
const searchTexts = new WeakMap<readonly EntityRow[], string[]>();

function textsOf(rows: readonly EntityRow[]): string[] {
  let texts = searchTexts.get(rows);
  if (!texts) {
    texts = rows.map((row) =>
      [row.businessCode, row.businessName, row.fundName, row.fundId, row.entityType, row.status].join(" ").toLowerCase(),
    );
    searchTexts.set(rows, texts);
  }
  return texts;
}

// The latest answers of the filter, for one list, newest last. A query met
// before (the count line and the table ask alike in one render; a backspace
// goes back to an earlier query) is answered from here. A row that holds a
// query holds every part of it, so a query that contains an earlier one (a
// character typed) is looked for only in that one's rows: each keystroke of
// a person typing searches fewer rows than the last.
interface Filtered {
  query: string;
  indexes: readonly number[];
  passing: readonly EntityRow[];
}
const RECENT_FILTERS = 32;
let recent: { rows: readonly EntityRow[]; filters: Filtered[] } = { rows: [], filters: [] };

export function filterEntities(rows: readonly EntityRow[], search: string): readonly EntityRow[] {
  const query = search.trim().toLowerCase();
  if (query === "") return rows;
  if (recent.rows !== rows) recent = { rows, filters: [] };
  const known = recent.filters.find((filtered) => filtered.query === query);
  if (known) return known.passing;
  const texts = textsOf(rows);
  let within: readonly number[] | null = null;
  for (const filtered of recent.filters) {
    if (query.includes(filtered.query) && (within === null || filtered.indexes.length < within.length)) within = filtered.indexes;
  }
  const indexes: number[] = [];
  if (within) {
    for (const index of within) if (texts[index].includes(query)) indexes.push(index);
  } else {
    for (let index = 0; index < rows.length; index++) if (texts[index].includes(query)) indexes.push(index);
  }
  const passing = indexes.map((index) => rows[index]);
  recent.filters.push({ query, indexes, passing });
  if (recent.filters.length > RECENT_FILTERS) recent.filters.shift();
  return passing;
}

// The rows the table shows: those that pass the filter, in the sort's order.
// The sort is made once per list and column (order.ts); a keystroke filters
// the sorted rows.
let lastShown: { order: readonly EntityRow[]; query: string; shown: readonly EntityRow[] } | null = null;

export function shownEntities(
  rows: readonly EntityRow[],
  search: string,
  sort: EntitySort | null,
  orderer: Orderer = userOrder,
): readonly EntityRow[] {
  if (!sort) return filterEntities(rows, search);
  const order = orderer.order(rows, sort);
  const query = search.trim().toLowerCase();
  if (query === "") return order.rows;
  if (lastShown && lastShown.order === order.rows && lastShown.query === query) return lastShown.shown;
  const texts = textsOf(rows);
  const shown: EntityRow[] = [];
  order.indexes.forEach((index, at) => {
    if (texts[index].includes(query)) shown.push(order.rows[at]);
  });
  lastShown = { order: order.rows, query, shown };
  return shown;
}

// "1 entity", "0 entities", "12 entities across 3 businesses".
export function entityCountText(count: number, selectedCount: number): string {
  const noun = count === 1 ? "entity" : "entities";
  return selectedCount > 1 ? `${count} ${noun} across ${selectedCount} businesses` : `${count} ${noun}`;
}

export function noEntitiesText(multiple: boolean): string {
  return `No entities returned for the selected business${multiple ? "es" : ""}.`;
}

export function searchPlaceholder(multiple: boolean): string {
  return multiple
    ? "Search entities by business code, name, code, type or status"
    : "Search entities by name, code, type or status";
}
