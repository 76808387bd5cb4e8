// The update banner's state. Checking and installing fill it; the root only
// resets it when a session ends.
import type { UpdateHandle } from "../shell/updater";

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; update: UpdateHandle }
  | { kind: "up_to_date"; installedVersion: string; updateFeedUnavailable: boolean }
  | { kind: "downloading"; downloadedBytes: number; contentLength: number | null }
  | { kind: "restart_ready" }
  | { kind: "error"; message: string };

export interface UpdatesSlice {
  state: UpdateState;
  showWhenUpToDate: boolean;
  // Set when a check starts and never cleared: the automatic check runs once per start.
  checkMade: boolean;
  // The version installed by this run and waiting for a restart.
  installedVersion: string | null;
}

export const initialUpdatesSlice: UpdatesSlice = {
  state: { kind: "idle" },
  showWhenUpToDate: false,
  checkMade: false,
  installedVersion: null,
};

// At the end of a session a pending notice disappears; the automatic check is
// not repeated before the next start.
export function resetUpdateBanner(slice: UpdatesSlice): UpdatesSlice {
  return { ...slice, state: { kind: "idle" }, showWhenUpToDate: false };
}

// Whether the up-to-date notice shows.
export function showsUpToDateNotice(slice: UpdatesSlice): boolean {
  return slice.state.kind === "up_to_date" && slice.showWhenUpToDate;
}
