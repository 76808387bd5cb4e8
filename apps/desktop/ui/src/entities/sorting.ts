// The table's sort: a header click moves it on, and the window's state keeps
// it between runs (the shell's console preferences).
import type { ConsoleApp } from "../root/app";
import type { EntityColumn, EntitySort } from "../root/entityState";
import { commandErrorText } from "../shell/invoke";
import { nextSort, readSortPreference, sortPreferenceText } from "./order";

export const SORT_PREFERENCE_KEY = "entities.sort";

// Consoles whose user has sorted since the start: a kept sort that arrives
// later does not undo their choice.
const sortedByUser = new WeakSet<ConsoleApp>();

// Keeping the sort is a convenience: a failure goes to the log only.
function logKeepFailure(failure: unknown): void {
  console.warn(`orvane: the table's sort could not be kept: ${commandErrorText(failure)}`);
}

export function setEntitySort(app: ConsoleApp, entitySort: EntitySort | null): void {
  sortedByUser.add(app);
  app.store.update((state) => ({ ...state, entities: { ...state.entities, entitySort } }));
  app.deps.shell
    .preferenceSet(SORT_PREFERENCE_KEY, entitySort ? sortPreferenceText(entitySort) : null)
    .catch(logKeepFailure);
}

export function sortByColumn(app: ConsoleApp, column: EntityColumn): void {
  setEntitySort(app, nextSort(app.store.get().entities.entitySort, column));
}

// At start: the sort kept from the last run, if any.
export async function restoreEntitySort(app: ConsoleApp): Promise<void> {
  let kept: string | null;
  try {
    kept = await app.deps.shell.preferenceGet(SORT_PREFERENCE_KEY);
  } catch (failure) {
    console.warn(`orvane: the table's kept sort could not be read: ${commandErrorText(failure)}`);
    return;
  }
  const entitySort = readSortPreference(kept);
  if (!entitySort || sortedByUser.has(app)) return;
  app.store.update((state) => ({ ...state, entities: { ...state.entities, entitySort } }));
}
