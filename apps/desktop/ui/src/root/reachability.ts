// Coming back after a failure. A load that failed waits here to run again:
// a Retry button runs every waiting load at once. While the service cannot be
// reached the console also tries by itself: 2 s after the failure, then twice
// as long each time up to a minute, and at once when the network comes back.
// The first answer the service gives again, to any request, runs every
// waiting load, so the console returns to where the user was without a click.
import type { ConsoleApp } from "./app";

export const FIRST_RETRY_MS = 2_000;
export const LONGEST_RETRY_MS = 60_000;

// The loads that wait, by kind ("desktopData", "entities", "entityDetails").
export type RetryKind = string;

interface Reachability {
  unreachable: boolean;
  // Counts the failures to reach the service: an answer to a request sent
  // before the latest of them says nothing about the service now.
  failures: number;
  delayMs: number;
  timer: ReturnType<typeof setTimeout> | null;
  waiting: Map<RetryKind, () => Promise<void>>;
}

const states = new WeakMap<ConsoleApp, Reachability>();

function stateOf(app: ConsoleApp): Reachability {
  let state = states.get(app);
  if (!state) {
    state = { unreachable: false, failures: 0, delayMs: FIRST_RETRY_MS, timer: null, waiting: new Map() };
    states.set(app, state);
  }
  return state;
}

function cancelTimer(state: Reachability): void {
  if (state.timer !== null) clearTimeout(state.timer);
  state.timer = null;
}

function runWaiting(state: Reachability): void {
  const runs = [...state.waiting.values()];
  state.waiting.clear();
  for (const run of runs) void run();
}

function schedule(state: Reachability): void {
  if (!state.unreachable || state.timer !== null || state.waiting.size === 0) return;
  state.timer = setTimeout(() => {
    state.timer = null;
    state.delayMs = Math.min(state.delayMs * 2, LONGEST_RETRY_MS);
    runWaiting(state);
  }, state.delayMs);
}

// The load of `kind` failed; `run` loads it again. A newer failure of the same
// kind replaces it.
export function awaitRetry(app: ConsoleApp, kind: RetryKind, run: () => Promise<void>): void {
  const state = stateOf(app);
  state.waiting.set(kind, run);
  schedule(state);
}

// A load of `kind` has started again by itself.
export function forgetRetry(app: ConsoleApp, kind: RetryKind): void {
  stateOf(app).waiting.delete(kind);
}

export function isWaiting(app: ConsoleApp, kind: RetryKind): boolean {
  return stateOf(app).waiting.has(kind);
}

// A request could not reach the service.
export function noteUnreachable(app: ConsoleApp): void {
  const state = stateOf(app);
  state.unreachable = true;
  state.failures += 1;
  schedule(state);
}

// Taken when a request is sent, and given back to noteAnswered with its answer.
export type RequestMark = number;

export function markRequest(app: ConsoleApp): RequestMark {
  return stateOf(app).failures;
}

// The service answered a request sent at `mark` (whatever the answer said).
export function noteAnswered(app: ConsoleApp, mark: RequestMark): void {
  const state = stateOf(app);
  if (!state.unreachable || mark < state.failures) return;
  state.unreachable = false;
  state.delayMs = FIRST_RETRY_MS;
  cancelTimer(state);
  runWaiting(state);
}

// A Retry button, or the network came back: every waiting load runs now, and
// the automatic tries start again from the shortest wait.
export function retryNow(app: ConsoleApp): void {
  const state = stateOf(app);
  state.delayMs = FIRST_RETRY_MS;
  cancelTimer(state);
  runWaiting(state);
}

// The session ended: nothing of it is loaded again.
export function forgetRetries(app: ConsoleApp): void {
  const state = stateOf(app);
  cancelTimer(state);
  state.waiting.clear();
  state.unreachable = false;
  state.delayMs = FIRST_RETRY_MS;
}

// The network came back: whatever waits runs now. Answers the function that stops listening.
export function watchReachability(app: ConsoleApp): () => void {
  return app.deps.watchNetwork(() => retryNow(app));
}
