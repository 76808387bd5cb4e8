// The update banner's state. Checking and installing fill it; the root only
// resets it when a session ends.

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; update: { version: string } }
  | { kind: "up_to_date"; installedVersion: string; updateFeedUnavailable: boolean }
  | { kind: "downloading"; downloadedBytes: number; contentLength: number | null }
  | { kind: "restart_ready" }
  | { kind: "error"; message: string };

export interface UpdatesSlice {
  state: UpdateState;
  showWhenUpToDate: boolean;
}

export const initialUpdatesSlice: UpdatesSlice = { state: { kind: "idle" }, showWhenUpToDate: false };

// At the end of a session a pending notice disappears; the automatic check is
// not repeated before the next start.
export function resetUpdateBanner(slice: UpdatesSlice): UpdatesSlice {
  return { ...slice, state: { kind: "idle" }, showWhenUpToDate: false };
}
