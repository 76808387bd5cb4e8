import { describe, expect, it } from "vitest";
import { createTableSnapper, snapTarget, tableSnapDelayMs, tableSnapGuardMs, type SnapClock, type SnapGeometry } from "./snap";

// Rows of 40 px under a header of 36 px in an area 300 px high; the table is
// 36 + 20 * 40 = 836 px high, so the largest offset is 536.
function geometry(scrollTop: number, overrides: Partial<SnapGeometry> = {}): SnapGeometry {
  const rowTops = Array.from({ length: 20 }, (_, i) => 36 + i * 40 - scrollTop);
  return { headerHeight: 36, rowTops, scrollTop, scrollHeight: 836, clientHeight: 300, ...overrides };
}

describe("snapTarget", () => {
  it.each<[string, SnapGeometry, number | null]>([
    ["a row exactly under the header stays", geometry(80), null],
    ["less than a pixel off stays", geometry(80.6), null],
    ["a row mostly hidden: the next row comes up", geometry(105), 120],
    ["a row just started under the header goes back", geometry(95), 80],
    ["a tie takes the first row", geometry(100), 80],
    ["near the bottom the next row is out of reach: the largest offset", geometry(500, { scrollHeight: 810, rowTops: [56, 96] }), 510],
    ["a header of 35.6 px counts as 36", geometry(80, { headerHeight: 35.6 }), null],
    ["no header: rows align to the top edge", geometry(0, { headerHeight: 0, rowTops: [10, 50, 90] }), 10],
    ["no rows: nothing", geometry(37, { rowTops: [] }), null],
    ["a target above the top is held at 0", geometry(5, { rowTops: [20, 60] }), 0],
    ["already at the top with the target above it: nothing", geometry(0, { rowTops: [20, 60] }), null],
    ["a table shorter than the area never moves", geometry(0, { rowTops: [20, 60], scrollHeight: 200 }), null],
    ["a jump the rows have not followed yet: nothing", geometry(50000, { rowTops: [36 - 50000, 76 - 50000], scrollHeight: 100000 }), null],
    ["a row kept far above is passed over", geometry(105, { rowTops: [36 - 50000, 36 + 2 * 40 - 105, 36 + 3 * 40 - 105] }), 120],
  ])("%s", (_name, g, target) => {
    expect(snapTarget(g)).toBe(target);
  });
});

// A clock the test moves by hand: timers by due time, frames on demand.
function manualClock() {
  let now = 0;
  let next = 1;
  const timers = new Map<number, { due: number; run: () => void }>();
  const frames = new Map<number, () => void>();
  const clock: SnapClock & { advance(ms: number): void; frame(): void; pending(): number } = {
    setTimeout: (run, ms) => {
      timers.set(next, { due: now + ms, run });
      return next++;
    },
    clearTimeout: (id) => void timers.delete(id),
    requestAnimationFrame: (run) => {
      frames.set(next, run);
      return next++;
    },
    cancelAnimationFrame: (id) => void frames.delete(id),
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.due <= until).sort((a, b) => a[1].due - b[1].due)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].due;
        due[1].run();
      }
      now = until;
    },
    frame() {
      const runs = [...frames.values()];
      frames.clear();
      for (const run of runs) run();
    },
    pending: () => timers.size + frames.size,
  };
  return clock;
}

function area(scrollTop: number) {
  const state = { scrollTop, present: true, scrolls: [] as number[] };
  return {
    state,
    present: () => state.present,
    geometry: () => geometry(state.scrollTop),
    scrollTo: (offset: number) => {
      state.scrolls.push(offset);
      state.scrollTop = offset;
    },
  };
}

describe("table snapper", () => {
  it("snaps 180 ms after the last scroll event, at the next frame", () => {
    const clock = manualClock();
    const a = area(105);
    const snapper = createTableSnapper(a, clock);
    snapper.onScroll();
    clock.advance(100);
    snapper.onScroll(); // restarts the delay
    clock.advance(tableSnapDelayMs - 1);
    clock.frame();
    expect(a.state.scrolls).toEqual([]);
    clock.advance(1);
    expect(a.state.scrolls).toEqual([]);
    clock.frame();
    expect(a.state.scrolls).toEqual([120]);
  });

  it("snaps at once at the end of a scroll, and a pending delay is dropped", () => {
    const clock = manualClock();
    const a = area(95);
    const snapper = createTableSnapper(a, clock);
    snapper.onScroll();
    snapper.onScrollEnd();
    expect(a.state.scrolls).toEqual([80]);
    clock.advance(1000);
    clock.frame();
    expect(a.state.scrolls).toEqual([80]);
  });

  it("ignores its own scroll events for 50 ms after a snap", () => {
    const clock = manualClock();
    const a = area(95);
    const snapper = createTableSnapper(a, clock);
    snapper.onScrollEnd();
    a.state.scrollTop = 105; // moved again while marked as snapping
    snapper.onScroll();
    snapper.onScrollEnd();
    clock.advance(tableSnapGuardMs - 1);
    clock.frame();
    expect(a.state.scrolls).toEqual([80]);
    clock.advance(1);
    snapper.onScrollEnd();
    expect(a.state.scrolls).toEqual([80, 120]);
  });

  it("drops a pending snap when the area is gone, and on dispose", () => {
    const clock = manualClock();
    const gone = area(105);
    const snapper = createTableSnapper(gone, clock);
    snapper.onScroll();
    gone.state.present = false;
    clock.advance(tableSnapDelayMs);
    clock.frame();
    expect(gone.state.scrolls).toEqual([]);

    const disposed = area(105);
    const other = createTableSnapper(disposed, clock);
    other.onScroll();
    other.dispose();
    expect(clock.pending()).toBe(0);
  });
});
