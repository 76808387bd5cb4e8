// The entity table's sort and CSV export in the real app, for
// bench/entities/entities.mjs (parts "sort" and "export").
//
// Sort: clicks on a column's header, timed inside the page as a keystroke is
// (bench/lib/keystrokes.mjs): from the click until the console has rendered
// (its microtasks have run) and style and layout are done, with a frame
// painted between clicks. Each round is three clicks: ascending, descending,
// the directory order again. The first ascending click of a column on a new
// list puts the column's texts in collation order (its "first sort"); every
// later click reuses that. Budget: 16 ms median at 5,000 rows for the clicks
// after the first sort.
//
// Export: "Export CSV" pressed, the desktop's save dialog answered with
// Return (the name offered, in the documents folder the desktop names), the
// file written. Timed in two pieces, leaving out the person: the click until
// the page has made the CSV text and handed it to the shell (the click's
// handler, timed in the page), and the Return key sent (xdotool, from this
// process) until the page shows the export's line (a mutation observer in
// the page; both ends on the wall clock): the dialog closing, the file
// written and flushed to the disk, the answer back. Budget: 1 s for both at
// 50,000 rows.
import { execFile } from "node:child_process";
import { readdirSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { sleep } from "../../tests/e2e/harness.mjs";
import { waitForDialog } from "../../tests/e2e/native-dialog.mjs";

export const SORT_BUDGET_MS = 16;
export const EXPORT_BUDGET_MS = 1000;

const SORT = `
  const [column, rounds] = arguments;
  const done = arguments[arguments.length - 1];
  const button = document.querySelector('[data-testid="entity-sort-' + column + '"]');
  const area = document.querySelector('[data-testid="entity-table-area"]');
  const microtasks = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  (async () => {
    const first = [];
    const later = [];
    const back = [];
    await frame();
    for (let round = 0; round < rounds; round++) {
      for (const expected of ["ascending", "descending", null]) {
        const start = performance.now();
        button.click();
        await microtasks();
        void document.body.offsetHeight;
        area.getBoundingClientRect();
        const time = performance.now() - start;
        const sorted = document.querySelector('[data-testid="entity-sort-' + column + '"]').closest("th").getAttribute("aria-sort");
        if (sorted !== expected) return done({ error: column + " sorted " + sorted + ", not " + expected });
        (expected === null ? back : round === 0 ? first : later).push(time);
        await frame();
      }
    }
    done({ first, later, back });
  })();`;

// Times the header clicks of `columns` on the list shown, `rounds` rounds each.
export async function measureSort(app, columns, rounds) {
  const result = { first: [], later: [], back: [] };
  for (const column of columns) {
    const times = await app.session.executeAsync(SORT, column, rounds);
    if (times.error) throw new Error(times.error);
    for (const kind of Object.keys(result)) result[kind].push(...times[kind]);
  }
  return result;
}

function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile("xdotool", args, { encoding: "utf8", timeout: 10000 }, (error, stdout, stderr) =>
      error ? reject(new Error(`xdotool ${args.join(" ")}: ${stderr || error.message}`)) : resolve(stdout),
    );
  });
}

const CLICK_EXPORT = `
  window.__exportSaved = null;
  const observer = new MutationObserver(() => {
    if (!document.querySelector('[data-testid="entity-export-saved"]')) return;
    window.__exportSaved = performance.timeOrigin + performance.now();
    observer.disconnect();
  });
  observer.observe(document.body, { childList: true, subtree: true });
  const start = performance.now();
  document.querySelector('[data-testid="entity-export"]').click();
  return performance.now() - start;`;

// Exports the rows shown `runs` times (after one untimed run) into
// `documents`, the app's documents folder, emptied before each run.
export async function measureExport(app, documents, runs) {
  const made = [];
  const written = [];
  let bytes = 0;
  for (let i = 0; i <= runs; i++) {
    for (const name of readdirSync(documents)) rmSync(path.join(documents, name));
    const build = await app.execute(CLICK_EXPORT);
    const dialog = await waitForDialog("Export CSV");
    await xdotool("windowfocus", "--sync", dialog.id);
    await sleep(200);
    const sent = Date.now();
    await xdotool("key", "Return");
    const saved = await app.waitFor("return window.__exportSaved;", "the export's line", 30000);
    await dialog.gone();
    const [file] = readdirSync(documents);
    if (!file) throw new Error("the export wrote no file");
    bytes = statSync(path.join(documents, file)).size;
    if (i > 0) {
      made.push(build);
      written.push(saved - sent);
    }
  }
  return { made, written, bytes };
}
