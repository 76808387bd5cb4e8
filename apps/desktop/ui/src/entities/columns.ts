// The table's columns: what the table shows, sorts by, copies and exports.
import type { EntityColumn, EntityRow } from "../root/entityState";

export interface Column {
  member: EntityColumn;
  label: string;
  // The style class that gives the column its width.
  className: string;
}

const BUSINESS: Column = { member: "businessCode", label: "Business", className: "col-business" };
const ALWAYS: readonly Column[] = [
  { member: "fundName", label: "Name", className: "col-name" },
  { member: "fundId", label: "Code", className: "col-code" },
  { member: "entityType", label: "Entity Type", className: "col-type" },
  { member: "status", label: "Status", className: "col-status" },
];
const WITH_BUSINESS: readonly Column[] = [BUSINESS, ...ALWAYS];

// The Business column shows only while several businesses are selected.
export function visibleColumns(multiple: boolean): readonly Column[] {
  return multiple ? WITH_BUSINESS : ALWAYS;
}

export function rowCells(row: EntityRow, multiple: boolean): string[] {
  return visibleColumns(multiple).map((column) => row[column.member]);
}

// A row as one line of tab-separated cells, as spreadsheets paste it: a tab
// or line break inside a cell becomes a space, so the line stays one row.
export function rowAsTabSeparatedLine(row: EntityRow, multiple: boolean): string {
  return rowCells(row, multiple)
    .map((cell) => cell.replace(/[\t\r\n]+/g, " "))
    .join("\t");
}
