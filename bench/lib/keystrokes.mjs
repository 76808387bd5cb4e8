// Keystrokes of a search field of the real app, timed inside the page.
//
// Each keystroke sets the field's text and dispatches an input event, as the
// browser does after it has edited the field (the browser's own editing of
// the field, before the event, is not timed). The time runs from just before
// the event until
//   - handlers: the event's handlers have returned (the root state changed);
//   - rendered: the microtasks have run (the console renders in a microtask
//     the state change queues; a render that a commit's layout hooks ask for
//     is queued the same way): 20 turns of the microtask queue, far more than
//     a keystroke's renders take, and no task or frame can come between;
//   - laid out: style and layout of the page are then forced and done.
// "laid out" is the keystroke's time against the budget. Then the page paints a
// frame (the next animation frame and a task after it) before the next
// keystroke, as it would between two key presses; "frame" is the time from
// the event until that frame has been painted: the wait for the display's next
// refresh is part of it, so it is shown beside, never against, the budget.
export const sorted = (xs) => [...xs].sort((a, b) => a - b);
export const median = (xs) => {
  const s = sorted(xs);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
export const p95 = (xs) => sorted(xs)[Math.ceil(0.95 * xs.length) - 1];
export const ms = (x) => `${x.toFixed(2)} ms`;
export const verdict = (value, budget) => (value < budget ? "within budget" : "OVER BUDGET");

// The texts of a person typing `query` and deleting `deletes` characters of it again.
export function typingKeys(query, deletes = query.length) {
  return [
    ...[...query].map((_, i) => query.slice(0, i + 1)),
    ...Array.from({ length: deletes }, (_, i) => query.slice(0, query.length - 1 - i)),
  ];
}

// The script for executeAsync(script, keys): `input` and `area` are selectors
// of the field and of the element whose layout is read; `count` is the body
// of a function of `area` that returns what the keystroke left shown.
export function typingScript({ input, area, count }) {
  return `
  const keys = arguments[0];
  const done = arguments[arguments.length - 1];
  const input = document.querySelector(${JSON.stringify(input)});
  const area = document.querySelector(${JSON.stringify(area)});
  const shownCount = (area) => { ${count} };
  const microtasks = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const set = (value) => {
    input.value = value;
    input.dispatchEvent(new InputEvent("input", { bubbles: true }));
  };
  (async () => {
    const times = { handlers: [], rendered: [], laidOut: [], frame: [] };
    const counts = [];
    input.focus();
    await frame();
    for (const value of keys) {
      const start = performance.now();
      set(value);
      times.handlers.push(performance.now() - start);
      await microtasks();
      times.rendered.push(performance.now() - start);
      void document.body.offsetHeight;
      area.getBoundingClientRect();
      times.laidOut.push(performance.now() - start);
      counts.push(shownCount(area));
      await frame();
      times.frame.push(performance.now() - start);
    }
    set("");
    await frame();
    done({ times, counts });
  })();`;
}

// The lines a benchmark prints for one pass of keystrokes.
export function keystrokeLines(label, times) {
  const parts = [
    ["event handlers", times.handlers],
    ["rendered", times.rendered],
  ];
  return [
    `  keystroke -> ${label} laid out: median ${ms(median(times.laidOut))}, p95 ${ms(p95(times.laidOut))}, max ${ms(Math.max(...times.laidOut))}`,
    `    of which ${parts.map(([name, xs]) => `${name} by median ${ms(median(xs))} / p95 ${ms(p95(xs))}`).join(", ")}; next frame painted: median ${ms(median(times.frame))}`,
  ];
}
