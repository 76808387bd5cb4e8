// The table's sort order. Texts compare as the user's locale orders them,
// with the digits inside a text compared by their value ("F2" before "F10");
// blank cells come last whichever way the column is sorted; rows whose cells
// are equal keep the directory order (the sort is stable both ways).
//
// Comparing texts by locale is the costly part, so it is done once per
// column: the distinct texts of the column are put in collation order and
// each row gets its text's place in that order (its collation key, an
// integer). Sorting is then a sort of integers, and each order, once made,
// is kept for as long as the list is the same. A list that differs from the
// last one by a few texts (a row updated after a save) places only those.
import type { EntityColumn, EntityRow, EntitySort } from "../root/entityState";

// The collation order of the texts met so far in one column and each text's
// place in it; texts the collation holds equal (the same letters in another
// Unicode form) share a place. Places are only compared, so the texts of
// earlier lists may stay.
interface Collation {
  compare: (a: string, b: string) => number;
  sorted: string[];
  // Whether each text of `sorted` is equal to the one before it.
  tied: boolean[];
  place: Map<string, number>;
}

// Up to this many new texts are placed one by one into the known order;
// more than that, and the column's texts are put in order afresh.
const PLACE_ONE_BY_ONE = 256;

const isBlank = (text: string) => text.trim() === "";

function firstNotBefore(collation: Collation, text: string): number {
  let low = 0;
  let high = collation.sorted.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (collation.compare(collation.sorted[middle], text) < 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

function renumber(collation: Collation): void {
  const place = new Map<string, number>();
  let next = -1;
  collation.sorted.forEach((text, at) => {
    if (!collation.tied[at]) next += 1;
    place.set(text, next);
  });
  collation.place = place;
}

// The place of each row's text in one column of `rows` (blank: -1).
function collationKeys(collation: Collation, rows: readonly EntityRow[], column: EntityColumn): Int32Array {
  const missing = new Set<string>();
  for (const row of rows) {
    const text = row[column];
    if (!collation.place.has(text) && !isBlank(text)) missing.add(text);
  }
  if (missing.size > PLACE_ONE_BY_ONE) {
    const texts = new Set<string>();
    for (const row of rows) if (!isBlank(row[column])) texts.add(row[column]);
    const sorted = [...texts].sort(collation.compare);
    collation.sorted = sorted;
    collation.tied = sorted.map((text, at) => at > 0 && collation.compare(sorted[at - 1], text) === 0);
    renumber(collation);
  } else if (missing.size > 0) {
    const { sorted, tied, compare } = collation;
    for (const text of missing) {
      const at = firstNotBefore(collation, text);
      sorted.splice(at, 0, text);
      tied.splice(at, 0, at > 0 && compare(sorted[at - 1], text) === 0);
      if (at + 1 < sorted.length) tied[at + 1] = compare(text, sorted[at + 1]) === 0;
    }
    renumber(collation);
  }
  const keys = new Int32Array(rows.length);
  rows.forEach((row, index) => {
    keys[index] = collation.place.get(row[column]) ?? -1;
  });
  return keys;
}

export interface RowOrder {
  rows: readonly EntityRow[];
  // Where each row of the order stands in the list.
  indexes: Uint32Array;
}

export interface Orderer {
  order(rows: readonly EntityRow[], sort: EntitySort): RowOrder;
}

// A row's key and its index packed in one number, so that a plain numeric
// sort orders by key and then by index (stable).
const INDEX_SPAN = 2 ** 21;

function sortedIndexes(keys: Int32Array, descending: boolean): Uint32Array {
  let top = 0;
  for (const key of keys) top = Math.max(top, key);
  // Blank cells (-1) after every text, both ways.
  const rank = (key: number) => (key < 0 ? top + 1 : descending ? top - key : key);
  if (keys.length < INDEX_SPAN) {
    const packed = new Float64Array(keys.length);
    keys.forEach((key, index) => {
      packed[index] = rank(key) * INDEX_SPAN + index;
    });
    packed.sort();
    return Uint32Array.from(packed, (value) => value % INDEX_SPAN);
  }
  const indexes = Array.from(keys.keys()).sort((a, b) => rank(keys[a]) - rank(keys[b]) || a - b);
  return Uint32Array.from(indexes);
}

// `locales`: the collation's language; the user's own when not given.
export function createOrderer(locales?: string | string[]): Orderer {
  const { compare } = new Intl.Collator(locales, { numeric: true });
  const collations = new Map<EntityColumn, Collation>();
  const made = new WeakMap<readonly EntityRow[], Map<string, RowOrder>>();
  return {
    order(rows, sort) {
      let orders = made.get(rows);
      if (!orders) made.set(rows, (orders = new Map()));
      const name = `${sort.column} ${sort.direction}`;
      let order = orders.get(name);
      if (!order) {
        let collation = collations.get(sort.column);
        if (!collation) collations.set(sort.column, (collation = { compare, sorted: [], tied: [], place: new Map() }));
        const indexes = sortedIndexes(collationKeys(collation, rows, sort.column), sort.direction === "descending");
        order = { rows: Array.from(indexes, (index) => rows[index]), indexes };
        orders.set(name, order);
      }
      return order;
    },
  };
}

// The console's orderer, in the user's locale.
export const userOrder = createOrderer();

// A click on a column's header: ascending, then descending, then the
// directory order again; another column starts ascending.
export function nextSort(current: EntitySort | null, column: EntityColumn): EntitySort | null {
  if (!current || current.column !== column) return { column, direction: "ascending" };
  return current.direction === "ascending" ? { column, direction: "descending" } : null;
}

const COLUMNS: readonly EntityColumn[] = ["businessCode", "fundName", "fundId", "entityType", "status"];

// The sort as the window's state keeps it: "fundId descending".
export function sortPreferenceText(sort: EntitySort): string {
  return `${sort.column} ${sort.direction}`;
}

// A kept sort, or null for anything this console did not write.
export function readSortPreference(text: string | null): EntitySort | null {
  const [column, direction, ...rest] = (text ?? "").split(" ");
  if (rest.length > 0 || !COLUMNS.includes(column as EntityColumn)) return null;
  if (direction !== "ascending" && direction !== "descending") return null;
  return { column: column as EntityColumn, direction };
}
