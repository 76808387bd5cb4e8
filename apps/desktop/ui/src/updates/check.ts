// Entry points of update checking. The update checking issue fills them in;
// until then no check is made and the banner stays idle.
import type { ConsoleApp } from "../console/app";

// Started at start-up beside the session restore; neither waits for the other.
export function startAutomaticUpdateCheck(_app: ConsoleApp): void {
  // Hook: the automatic check (30-second limit) is wired by the update checking issue.
}

// The account menu's "Check for updates": the menu closes, then a forced manual check.
export function checkForUpdatesFromMenu(app: ConsoleApp): void {
  app.store.update((state) => ({ ...state, account: { ...state.account, menuOpen: false } }));
  // Hook: the manual check is wired by the update checking issue.
}
