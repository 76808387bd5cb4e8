// Checking for updates: once at every start, and whenever the user asks.
import { errorText } from "../api/errors";
import type { ConsoleApp } from "../root/app";
import { setAccountMenuOpen } from "../root/transitions";
import type { UpdatesSlice, UpdateState } from "../root/updateState";
import {
  CHECK_FAILED_TEXT,
  CHECK_FALLBACK_TEXT,
  CHECK_TIMEOUT_MS,
  isFeedUnavailableText,
  isFeedUnreachableText,
  UNKNOWN_VERSION,
} from "./texts";
import type { UpdateHandle } from "../shell/updater";

export interface CheckOptions {
  // Run even though the automatic check has been made.
  force?: boolean;
  // Asked for by the user: an up-to-date answer is shown.
  manual?: boolean;
}

export function updateSlice(app: ConsoleApp, change: (slice: UpdatesSlice) => UpdatesSlice): void {
  app.store.update((state) => ({ ...state, updates: change(state.updates) }));
}

// The application's version from the shell, or "unknown".
export async function readAppVersion(app: ConsoleApp): Promise<string> {
  try {
    return await app.deps.updater.appVersion();
  } catch {
    return UNKNOWN_VERSION;
  }
}

// Ends a check with `next`. While an installed update waits for its restart,
// only the offer of another release replaces "Restart app": the running app
// still reports the old version, so the feed offers the installed release again.
function finishCheck(app: ConsoleApp, next: UpdateState): void {
  const { installedVersion, state } = app.store.get().updates;
  const offersAnother = next.kind === "available" && next.update.version !== installedVersion;
  if (installedVersion !== null && !offersAnother) {
    if (next.kind === "available") void app.deps.updater.release(next.update).catch(() => undefined);
    updateSlice(app, (slice) => ({ ...slice, state: { kind: "restart_ready" } }));
    return;
  }
  // An offer that is replaced is released in the shell.
  if (state.kind === "available" && !(next.kind === "available" && next.update.rid === state.update.rid)) {
    void app.deps.updater.release(state.update).catch(() => undefined);
  }
  updateSlice(app, (slice) => ({ ...slice, state: next }));
}

export async function checkForUpdates(app: ConsoleApp, { force = false, manual = false }: CheckOptions = {}): Promise<void> {
  // 1. The automatic check runs once per start.
  if (!force && app.store.get().updates.checkMade) return;
  // 2.
  updateSlice(app, (slice) => ({ ...slice, checkMade: true, showWhenUpToDate: manual, state: { kind: "checking" } }));
  // 3. A version that cannot be read does not stop the check.
  const installedVersion = await readAppVersion(app);
  let update: UpdateHandle | null;
  try {
    // 4.
    update = await app.deps.updater.check(CHECK_TIMEOUT_MS);
  } catch (failure) {
    // 6. A feed that cannot be reached is silent at start, like an
    // unavailable one; a manual check says so in the update service's words.
    if (!manual && isFeedUnreachableText(errorText(failure, CHECK_FALLBACK_TEXT))) return finishCheck(app, { kind: "idle" });
    // An unavailable feed is silent at start and a notice after a manual check.
    if (isFeedUnavailableText(errorText(failure, CHECK_FALLBACK_TEXT).toLowerCase())) {
      if (!manual) return finishCheck(app, { kind: "idle" });
      const version = await readAppVersion(app);
      return finishCheck(app, { kind: "up_to_date", installedVersion: version, updateFeedUnavailable: true });
    }
    return finishCheck(app, { kind: "error", message: errorText(failure, CHECK_FAILED_TEXT) });
  }
  // 5.
  finishCheck(
    app,
    update ? { kind: "available", update } : { kind: "up_to_date", installedVersion, updateFeedUnavailable: false },
  );
}

// Started at start-up beside the session restore; neither waits for the other.
export function startAutomaticUpdateCheck(app: ConsoleApp): void {
  void checkForUpdates(app);
}

// The account menu's "Check for updates": the menu closes, then a forced manual check.
export function checkForUpdatesFromMenu(app: ConsoleApp): void {
  setAccountMenuOpen(app, false);
  void checkForUpdates(app, { force: true, manual: true });
}

// Five seconds after the up-to-date notice showed: gone, unless the banner
// changed meanwhile (the timer of the view is dropped then too).
export function dismissUpToDateNotice(app: ConsoleApp, shown: UpdateState): void {
  updateSlice(app, (slice) =>
    slice.state === shown && slice.showWhenUpToDate ? { ...slice, showWhenUpToDate: false, state: { kind: "idle" } } : slice,
  );
}
