// Row snapping of the entity table: when the user stops scrolling, the table
// area settles so that a row begins exactly under the header.
export const tableSnapDelayMs = 180;
export const tableSnapGuardMs = 50;

export interface SnapGeometry {
  // The header row's height (0 without a header).
  headerHeight: number;
  // The top edge of each body row, measured from the area's top edge.
  rowTops: readonly number[];
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

// The offset to settle at, or null when the table stays where it is.
export function snapTarget(g: SnapGeometry): number | null {
  // 2. The line to align to lies the header's height, in whole pixels, below the top edge.
  const line = Math.round(g.headerHeight);
  // Only rows that start within a view's height of the area's top: a row kept
  // laid out far away (the keyboard's row), or the rows of the place the
  // table was before a jump, not yet laid out again, are none to align to.
  const near = g.rowTops.filter((top) => top > -g.clientHeight && top < g.clientHeight);
  if (near.length === 0) return null;
  // The row whose top edge is nearest to the line (the first on a tie), and its signed distance.
  let d = near[0] - line;
  for (const top of near) if (Math.abs(top - line) < Math.abs(d)) d = top - line;
  if (Math.abs(d) < 1) return null;
  // 3. The target, limited to the scroll range; a move of less than a pixel is none.
  const target = Math.min(Math.max(g.scrollTop + d, 0), Math.max(g.scrollHeight - g.clientHeight, 0));
  return Math.abs(target - g.scrollTop) < 1 ? null : target;
}

export interface SnapClock {
  setTimeout(run: () => void, ms: number): number;
  clearTimeout(id: number): void;
  requestAnimationFrame(run: () => void): number;
  cancelAnimationFrame(id: number): void;
}

export const windowClock: SnapClock = {
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  requestAnimationFrame: (run) => window.requestAnimationFrame(run),
  cancelAnimationFrame: (id) => window.cancelAnimationFrame(id),
};

export interface SnapArea {
  // Whether the area is still in the page.
  present(): boolean;
  geometry(): SnapGeometry;
  scrollTo(offset: number): void;
}

export interface TableSnapper {
  onScroll(): void;
  onScrollEnd(): void;
  dispose(): void;
}

// 1. Scheduling: a scroll event (re)starts the delay, after which the snap runs
// at the next frame; the end of a scroll snaps at once. Events that arrive
// while the area is being snapped (and shortly after) are the snap's own.
export function createTableSnapper(area: SnapArea, clock: SnapClock = windowClock): TableSnapper {
  let delay: number | null = null;
  let frame: number | null = null;
  let guard: number | null = null;

  const cancelPending = () => {
    if (delay !== null) clock.clearTimeout(delay);
    if (frame !== null) clock.cancelAnimationFrame(frame);
    delay = frame = null;
  };
  const snap = () => {
    cancelPending();
    // 4. A pending snap is dropped when the area is gone.
    if (!area.present()) return;
    const geometry = area.geometry();
    const target = snapTarget(geometry);
    if (target === null) return;
    guard = clock.setTimeout(() => (guard = null), tableSnapGuardMs);
    area.scrollTo(target);
  };
  return {
    onScroll() {
      if (guard !== null) return;
      cancelPending();
      delay = clock.setTimeout(() => {
        delay = null;
        frame = clock.requestAnimationFrame(() => {
          frame = null;
          snap();
        });
      }, tableSnapDelayMs);
    },
    onScrollEnd() {
      if (guard !== null) return;
      snap();
    },
    dispose() {
      cancelPending();
      if (guard !== null) clock.clearTimeout(guard);
      guard = null;
    },
  };
}
