// "Export CSV": the rows the table shows (after the search and the sort, of
// every selected business), with the columns it shows, written to a file the
// user picks in the desktop's save dialog. The shell shows the dialog and
// writes the file; a cancel writes nothing.
import type { ConsoleApp } from "../root/app";
import { selectedBusinesses } from "../root/businessState";
import type { EntityExport, EntityRow } from "../root/entityState";
import { commandErrorText } from "../shell/invoke";
import { rowCells, visibleColumns } from "./columns";
import { csvText } from "./csv";
import { shownEntities } from "./rows";

export const EXPORT_FAILED_TEXT = "The entities could not be exported.";

const twoDigits = (n: number) => String(n).padStart(2, "0");

// "orvane-entities-2025-03-07.csv", by the user's own calendar day.
export function exportFileName(now: number): string {
  const day = new Date(now);
  return `orvane-entities-${day.getFullYear()}-${twoDigits(day.getMonth() + 1)}-${twoDigits(day.getDate())}.csv`;
}

export function entitiesCsv(rows: readonly EntityRow[], multiple: boolean): string {
  const header = visibleColumns(multiple).map((column) => column.label);
  return csvText([header, ...rows.map((row) => rowCells(row, multiple))]);
}

export function exportSavedText(count: number, fileName: string): string {
  return `Exported ${count} ${count === 1 ? "entity" : "entities"} to ${fileName}.`;
}

function setExport(app: ConsoleApp, entityExport: EntityExport): void {
  app.store.update((state) => ({ ...state, entities: { ...state.entities, entityExport } }));
}

// The last part of a path, either separator.
const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

export async function exportEntities(app: ConsoleApp): Promise<void> {
  const state = app.store.get();
  const { entityRows, entitySearch, entitySort, entityExport } = state.entities;
  if (entityExport.kind === "running") return;
  const multiple = selectedBusinesses(state.businesses).length > 1;
  const rows = shownEntities(entityRows, entitySearch, entitySort);
  setExport(app, { kind: "running" });
  try {
    const path = await app.deps.shell.exportCsv(exportFileName(app.deps.now()), entitiesCsv(rows, multiple));
    setExport(app, path === null ? { kind: "idle" } : { kind: "saved", fileName: fileNameOf(path), count: rows.length });
  } catch (failure) {
    // The shell's text says what went wrong with the file ("Could not save
    // the file: No space left on device"); anything else is no text for people.
    const text = commandErrorText(failure);
    console.warn(`orvane: export_csv failed: ${text}`);
    setExport(app, { kind: "failed", message: text.startsWith("Could not save the file") ? text : EXPORT_FAILED_TEXT });
  }
}

export function dismissExportOutcome(app: ConsoleApp): void {
  setExport(app, { kind: "idle" });
}
