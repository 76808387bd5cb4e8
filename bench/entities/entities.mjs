// Entity list benchmark (run through bench/entities/run.sh).
//
// Render: N selections of one business (each after clearing the selection).
// The page marks the moment the funds answer has been read, and the moment the
// count line shows the whole list, its first rows are there, the loading
// overlay is gone and the table has been laid out (a mutation observer forces
// layout as soon as it is there); "frame" adds the wait for the next frame.
//
// Keystrokes: 50 edits of the entity search, as a person types and deletes
// (25 characters typed, then 25 backspaces), timed as bench/lib/keystrokes.mjs
// says: from the input event until the filtered table has been rendered and
// laid out, with the next frame painted between keystrokes. Then the same
// again while two busy loops load both cores the app is pinned to
// (bench/lib/busy.mjs), printed beside the quiet figures.
//
// Scrolling: the table area is scrolled from top to bottom by 12 rows at
// every animation frame; a frame that comes more than 1.5 frame times after
// the previous one counts as dropped. Baselines in the same run: the same
// loop without scrolling, and a plain box of as many fixed-height rows laid
// over the table, scrolled the same way in the same webview (what drawing
// costs this machine, without any of our work).
//
// Details: with the bench account, the click on a row until the dialog shows
// every field laid out, for a record of 10,000 fields, one nested 125 levels
// deep (the deepest the local service answers) and one nested 500 levels deep
// (answered in the page, see DEEP_500); baseline: an everyday record.
//
// Memory: the resident set of the app's web process (the page) with no
// business selected and with the list loaded, read from /proc.
//
// Sort and export: bench/entities/table.mjs, with the 9-fund business as the
// baseline, the 5,000-fund one, and 50,000 funds (the 5,000-fund business's
// answer replaced in the page, as a service that answers so would).
//
//   --runs N (default 5), --parts render,keys,scroll,details,sort,export (default all)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { makeFakeBrowser } from "../../tests/e2e/fake-browser.mjs";
import { sleep } from "../../tests/e2e/harness.mjs";
import { startService } from "../../tests/e2e/service.mjs";
import { connectClassWithPassword, openApp, replaceAnswers, signIn } from "../../tests/e2e/steps.mjs";
import { withBusyCores } from "../lib/busy.mjs";
import { keystrokeLines, median, ms, p95, typingKeys, typingScript, verdict } from "../lib/keystrokes.mjs";
import { EXPORT_BUDGET_MS, SORT_BUDGET_MS, measureExport, measureSort } from "./table.mjs";

const argv = process.argv.slice(2);
const runs = Number(argv[argv.indexOf("--runs") + 1] || 0) || 5;
// --parts render,keys,scroll,details,sort,export (default: all) runs only those measurements.
const parts = new Set(
  (argv.includes("--parts") ? argv[argv.indexOf("--parts") + 1] : "render,keys,scroll,details,sort,export").split(","),
);
const RENDER_BUDGET_MS = 150;
const KEYSTROKE_BUDGET_MS = 8;
const MEMORY_BUDGET_MB = 64;

const LARGE = { code: "DEL04", funds: 5000 };
const SMALL = { code: "EVE05", funds: 9 };
// The 5,000-fund business answering 50,000 funds (see FIFTY_THOUSAND).
const HUGE = { code: "DEL04", funds: 50000 };
const SORT_COLUMNS = ["fundName", "fundId"];

// 50,000 funds like the seeded ones: names of a dozen families and four kinds,
// so that a sort by name meets many equal names.
const FIFTY_THOUSAND = `(() => {
  const families = ["Nguyen", "Patel", "Smith", "Chen", "Williams", "Kowalski", "O'Brien", "Haddad", "Rossi", "Tanaka", "Murphy", "Singh"];
  const kinds = [["SMSF", (f) => "The " + f + " Family Super Fund"], ["Trust", (f) => f + " Family Trust"],
    ["Company", (f) => f + " Investments Pty Ltd"], ["Partnership", (f) => f + " & Partners"]];
  const statuses = ["Active", "Active", "Pending Setup", "Inactive"];
  const funds = Array.from({ length: 50000 }, (_, i) => {
    const family = families[(i * 7919) % families.length];
    const [entityType, name] = kinds[(i * 31) % kinds.length];
    return { fundId: "DELSF" + String(i + 1).padStart(5, "0"), fundName: name(family), entityType, status: statuses[(i * 13) % 4] };
  });
  return JSON.stringify({ funds });
})()`;

const QUERY = "the patel family super fu";
const KEYS = typingKeys(QUERY);

const ARM = `
  const [code, expected] = arguments;
  const done = arguments[arguments.length - 1];
  const marks = (window.__benchMarks = { answer: null, rendered: null, frame: null });
  if (!window.__benchFetch) {
    window.__benchFetch = window.fetch;
    window.fetch = async (input, init) => {
      const response = await window.__benchFetch.call(window, input, init);
      const path = new URL(String(input && input.url ? input.url : input)).pathname;
      const m = window.__benchMarks;
      if (m && m.code && (init || {}).method === "GET" && path === "/api/class/businesses/" + m.code + "/funds") {
        const text = response.text.bind(response);
        response.text = async () => {
          const body = await text();
          m.answer = performance.now();
          return body;
        };
      }
      return response;
    };
  }
  marks.code = code;
  const want = expected + (expected === 1 ? " entity" : " entities");
  const complete = () => {
    const count = document.querySelector('[data-testid="entity-count"]');
    return count && count.textContent === want && !document.querySelector('[data-testid="entities-loading"]') &&
      document.querySelector('.fund-table tbody tr[data-index]') !== null;
  };
  const observer = new MutationObserver(() => {
    if (marks.answer === null || !complete()) return;
    observer.disconnect();
    void document.body.offsetHeight;
    document.querySelector('[data-testid="entity-table-area"]').getBoundingClientRect();
    marks.rendered = performance.now();
    requestAnimationFrame(() => (marks.frame = performance.now()));
  });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  done(true);`;

const TYPE = typingScript({
  input: '[data-testid="entity-search"]',
  area: '[data-testid="entity-table-area"]',
  count: 'return Number(document.querySelector(\'[data-testid="entity-count"]\').textContent.split(" ")[0]);',
});

// Scrolls an element from top to bottom (or only counts frames) at every frame.
// A scroll that has not reached the bottom after three times the frames it
// needs ends too, with where it stayed (the table once came back to its middle
// at every frame: a benchmark that waited for the bottom never ended).
const SCROLL = `
  const [selector, step, scroll] = arguments;
  const done = arguments[arguments.length - 1];
  const area = document.querySelector(selector);
  area.scrollTop = 0;
  const gaps = [];
  let last = null;
  let frames = 0;
  const end = area.scrollHeight - area.clientHeight;
  const tick = (now) => {
    if (last !== null) gaps.push(now - last);
    last = now;
    frames += 1;
    if (scroll) area.scrollTop = Math.min(end, area.scrollTop + step);
    const stalled = scroll && frames > 3 * Math.ceil(end / step) + 60;
    const finished = scroll ? area.scrollTop >= end - 1 || stalled : frames >= 300;
    if (finished) done({ gaps, frames, end, stayedAt: stalled ? Math.round(area.scrollTop) : null });
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// The drawing baseline: a plain scrolling box laid over the table area, of its
// size and place, holding as many plain rows of the same height and similar
// text as the table has, each row always there (no script runs while it scrolls).
const PLAIN_SCROLLER = `
  const [rows, pitch] = arguments;
  const area = document.querySelector('[data-testid="entity-table-area"]').getBoundingClientRect();
  const box = document.createElement("div");
  box.id = "bench-plain-scroller";
  box.style.cssText = "position:fixed;overflow:auto;background:#fff;z-index:100;font:14px sans-serif;" +
    "left:" + area.left + "px;top:" + area.top + "px;width:" + area.width + "px;height:" + area.height + "px";
  const parts = [];
  for (let i = 0; i < rows; i++) {
    parts.push('<div style="height:' + pitch + 'px;line-height:' + pitch + 'px;border-bottom:1px solid #e5e7eb;white-space:nowrap;overflow:hidden">' +
      'The Patel Family Super Fund ' + i + ' &nbsp; DELSF' + String(i).padStart(4, "0") + ' &nbsp; SMSF &nbsp; Active</div>');
  }
  box.innerHTML = parts.join("");
  document.body.appendChild(box);`;

// Opening a record: a click on its row, until the dialog shows its first field
// ("first"), and until it shows all `fields` fields laid out (a mutation
// observer forces layout as soon as they are there); "gap" is the longest time
// between two animation frames meanwhile: how long the window did not answer;
// "frame" the median time between two frames meanwhile.
// The times include the context and details requests.
const OPEN = `
  const [key, fields] = arguments;
  const done = arguments[arguments.length - 1];
  const row = document.querySelector('tr[data-entity-key="' + key + '"]');
  const inputs = () => document.querySelectorAll('.entity-modal input[data-path]').length;
  let start = 0;
  let first = null;
  const gaps = [];
  let last = null;
  let finished = false;
  const tick = (now) => {
    if (finished) return;
    if (last !== null) gaps.push(now - last);
    last = now;
    requestAnimationFrame(tick);
  };
  const observer = new MutationObserver(() => {
    const n = inputs();
    if (n > 0 && first === null) first = performance.now() - start;
    if (n !== fields) return;
    observer.disconnect();
    void document.body.offsetHeight;
    const all = performance.now() - start;
    requestAnimationFrame((now) => {
      finished = true;
      if (last !== null) gaps.push(now - last);
      gaps.sort((a, b) => a - b);
      done({ first, all, gap: gaps[gaps.length - 1] ?? 0, frame: gaps[gaps.length >> 1] ?? 0 });
    });
  });
  observer.observe(document.body, { childList: true, subtree: true });
  requestAnimationFrame(tick);
  start = performance.now();
  row.click();`;

const CLOSE = `
  const done = arguments[arguments.length - 1];
  document.querySelector('[data-testid="entity-details-close"]').click();
  const wait = () => (document.querySelector('[data-testid="entity-details"]') ? requestAnimationFrame(wait) : done(true));
  wait();`;

// A record nested 500 levels deep, deeper than the local service answers (its
// limit is 128): the page's requests for one fund are answered with it, after
// the real request, as a service that answers such records would.
const DEEP_500 = `(() => {
  let text = '"the innermost value"';
  for (let i = 500; i > 0; i--) text = '{"L' + i + '":' + text + '}';
  return '{"fund":{"fundId":"ABB0001F0002","fundName":"Deeper Than Served","details":' + text + ',"permissions":{"canUpdate":true}}}';
})()`;

// The bench account's first business holds the test records the service seeds with its scenario controls.
const RECORDS = [
  { name: "an everyday record (baseline)", key: "ABB0001:ABB0001F0001", fields: null },
  { name: "10,000 fields", key: "ABB0001:WIDE10000", fields: 10000 },
  { name: "125 levels deep", key: "ABB0001:DEEP125", fields: 1 },
  { name: "500 levels deep", key: "ABB0001:ABB0001F0002", fields: 1 },
];

async function measureDetails(app) {
  await app.click("class-disconnect");
  await connectClassWithPassword(app, { username: "bench", password: "bench" });
  await app.execute(`document.querySelector('[data-testid="business-list"] [data-code="ABB0001"]').click();`);
  await app.waitFor(`const c = document.querySelector('[data-testid="entity-count"]'); return c && c.textContent === "4 entities";`, "the test records", 30000);
  await replaceAnswers(app, "/funds/ABB0001F0002", DEEP_500, { every: true });
  // The everyday record's field count, from one opening.
  await app.execute(`document.querySelector('tr[data-entity-key="ABB0001:ABB0001F0001"]').click();`);
  await app.waitFor(`return document.querySelectorAll('.entity-modal input[data-path]').length > 0;`, "the everyday record", 30000);
  const everyday = await app.execute(`return document.querySelectorAll('.entity-modal input[data-path]').length;`);
  await app.session.executeAsync(CLOSE);
  const times = RECORDS.map(() => []);
  // Each opening is of another row than the last, so each loads afresh; the first round warms up.
  for (let round = 0; round <= runs; round++) {
    for (const [i, record] of RECORDS.entries()) {
      const t = await app.session.executeAsync(OPEN, record.key, record.fields ?? everyday);
      if (round > 0) times[i].push(t);
      if (record.fields === 10000 && round === 1) await app.screenshot("bench-entities-10000-fields");
      await app.session.executeAsync(CLOSE);
    }
  }
  return { everyday, times };
}

const clickBusiness = (app, code) => app.execute(`document.querySelector('[data-testid="business-list"] [data-code="${code}"]').click();`);

async function select(app, business) {
  await app.session.executeAsync(ARM, business.code, business.funds);
  await clickBusiness(app, business.code);
  await app.waitFor("return window.__benchMarks.frame !== null;", `the table of ${business.code}`, 60000);
  return app.execute("return window.__benchMarks;");
}

// Selects a business and waits until the count line shows all its funds.
async function showList(app, business) {
  await clickBusiness(app, business.code);
  await app.waitFor(
    `const c = document.querySelector('[data-testid="entity-count"]');
     return c && c.textContent === "${business.funds} entities" && !document.querySelector('[data-testid="entities-loading"]');`,
    `the table of ${business.funds} funds`,
    60000,
  );
}

async function unselect(app, business) {
  await clickBusiness(app, business.code);
  await app.waitFor(`return !document.querySelector('[data-testid="entity-count"]');`, "no business selected");
}

async function measureRender(app, business) {
  const renders = [];
  for (let i = 0; i <= runs; i++) {
    const marks = await select(app, business);
    if (i > 0) renders.push({ rendered: marks.rendered - marks.answer, frame: marks.frame - marks.answer });
    await unselect(app, business);
  }
  return renders;
}

// The resident set of the app's web process, in MiB.
function webProcessRss(app) {
  const pids = app.pids().flatMap((pid) => {
    try {
      return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).split("\n").filter(Boolean);
    } catch {
      return [];
    }
  });
  for (const pid of pids) {
    const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    if (comm.startsWith("WebKitWebProces")) {
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      return Number(rss[1]) / 1024;
    }
  }
  throw new Error("no web process found");
}

const dropped = (gaps) => {
  const frameTime = median(gaps);
  return { frameTime, dropped: gaps.filter((g) => g > 1.5 * frameTime).length, frames: gaps.length };
};

const service = await startService();
const browser = makeFakeBrowser();
// The app's documents folder (freedesktop user-dirs), where the export's dialog opens.
const documents = mkdtempSync(path.join(tmpdir(), "orvane-bench-documents-"));
writeFileSync(path.join(browser.env.XDG_CONFIG_HOME, "user-dirs.dirs"), `XDG_DOCUMENTS_DIR="${documents}"\n`);
const app = await openApp(browser);
try {
  // A pass of 50 keystrokes, each followed by a frame, outlasts WebDriver's default 30 s under load.
  await app.session.command("POST", "/timeouts", { script: 300000 });
  await signIn(app, browser);
  await connectClassWithPassword(app);
  console.log(`entity list benchmark: ${runs} timed selections per business (after one warm-up), ${KEYS.length} keystrokes`);

  const results = {};
  for (const business of [SMALL, LARGE]) {
    const renders = parts.has("render") ? await measureRender(app, business) : [];
    const memoryBefore = webProcessRss(app);
    await select(app, business);
    await sleep(1000);
    const memoryAfter = webProcessRss(app);
    let keys = { times: { handlers: [0], rendered: [0], laidOut: [0], frame: [0] }, counts: [0] };
    let loaded = null;
    if (parts.has("keys")) {
      await app.session.executeAsync(TYPE, KEYS); // warm-up, untimed
      keys = await app.session.executeAsync(TYPE, KEYS);
      loaded = await withBusyCores(app.pids(), () => app.session.executeAsync(TYPE, KEYS));
    }
    results[business.code] = { renders, ...keys, loaded, memory: memoryAfter - memoryBefore, memoryAfter };
    if (business === LARGE && parts.has("scroll")) {
      const rowPitch = await app.execute(`return document.querySelector('.fund-table tbody tr[data-index]').getBoundingClientRect().height;`);
      const step = Math.round(rowPitch * 12);
      const table = '[data-testid="entity-table-area"]';
      const reached = (run) => {
        if (run.stayedAt !== null) throw new Error(`the table could not be scrolled to its end: it stayed at ${run.stayedAt} of ${run.end} px`);
        return run;
      };
      reached(await app.session.executeAsync(SCROLL, table, step, true)); // warm-up, untimed
      results.scroll = reached(await app.session.executeAsync(SCROLL, table, step, true));
      results.idle = await app.session.executeAsync(SCROLL, table, 0, false);
      await app.screenshot("bench-entities");
      await app.execute(PLAIN_SCROLLER, business.funds, rowPitch);
      await app.session.executeAsync(SCROLL, "#bench-plain-scroller", step, true); // warm-up, untimed
      results.plain = await app.session.executeAsync(SCROLL, "#bench-plain-scroller", step, true);
      await app.execute(`document.getElementById("bench-plain-scroller").remove();`);
    }
    await unselect(app, business);
    const r = results[business.code];
    const rendered = r.renders.map((x) => x.rendered);
    console.log("");
    console.log(`${business.code} (${business.funds} funds):`);
    if (parts.has("render")) console.log(`  funds answer read -> table rendered and laid out: median ${ms(median(rendered))} (min ${ms(Math.min(...rendered))}, max ${ms(Math.max(...rendered))})`);
    if (parts.has("render")) console.log(`  funds answer read -> next animation frame:        median ${ms(median(r.renders.map((x) => x.frame)))}`);
    if (parts.has("keys")) for (const line of keystrokeLines("filtered table", r.times)) console.log(line);
    if (parts.has("keys")) for (const line of keystrokeLines("filtered table, both cores loaded,", r.loaded.times)) console.log(line);
    console.log(`    rows passing: ${Math.max(...r.counts)} down to ${Math.min(...r.counts)}`);
    console.log(`  web process memory: ${r.memoryAfter.toFixed(1)} MiB with the list, ${r.memory.toFixed(1)} MiB more than with no business selected`);
  }

  // Sort and export: the baseline, 5,000 funds, then 50,000.
  const tables = [];
  if (parts.has("sort") || parts.has("export")) {
    for (const business of [SMALL, LARGE, HUGE]) {
      if (business === HUGE) await replaceAnswers(app, `/businesses/${HUGE.code}/funds`, FIFTY_THOUSAND, { every: true });
      await showList(app, business);
      const sort = parts.has("sort") ? await measureSort(app, SORT_COLUMNS, runs + 1) : null;
      const exported = parts.has("export") ? await measureExport(app, documents, runs) : null;
      tables.push({ business, sort, exported });
      await unselect(app, business);
    }
  }

  if (parts.has("details")) results.details = await measureDetails(app);

  const large = results[LARGE.code];
  const small = results[SMALL.code];
  const largeRender = parts.has("render") ? median(large.renders.map((x) => x.rendered)) : 0;
  const smallRender = parts.has("render") ? median(small.renders.map((x) => x.rendered)) : 0;

  console.log("");
  if (parts.has("render")) console.log(`render, ${LARGE.funds} funds: median ${ms(largeRender)} — budget ${RENDER_BUDGET_MS} ms: ${verdict(largeRender, RENDER_BUDGET_MS)}; ${(largeRender / smallRender).toFixed(1)}x the ${SMALL.funds}-fund baseline (${ms(smallRender)})`);
  for (const [name, pick] of parts.has("keys") ? [["median", median], ["p95", p95]] : []) {
    const value = pick(large.times.laidOut);
    const base = pick(small.times.laidOut);
    console.log(`keystroke ${name}, ${LARGE.funds} funds: ${ms(value)} — budget ${KEYSTROKE_BUDGET_MS} ms: ${verdict(value, KEYSTROKE_BUDGET_MS)}; ${(value / base).toFixed(1)}x the baseline (${ms(base)})`);
    const loadedValue = pick(large.loaded.times.laidOut);
    const loadedBase = pick(small.loaded.times.laidOut);
    console.log(`  with both cores loaded: ${ms(loadedValue)} — budget ${KEYSTROKE_BUDGET_MS} ms: ${verdict(loadedValue, KEYSTROKE_BUDGET_MS)}; ${(loadedValue / value).toFixed(1)}x quiet; baseline loaded ${ms(loadedBase)}`);
  }
  if (results.scroll) {
    const scroll = dropped(results.scroll.gaps);
    const plain = dropped(results.plain.gaps);
    const idle = dropped(results.idle.gaps);
    const p95Frame = (r) => p95(r.gaps);
    console.log(`scrolling the whole table (${results.scroll.end} px in ${scroll.frames} frames): frame time median ${ms(scroll.frameTime)}, p95 ${ms(p95Frame(results.scroll))} — budget 16.7 ms (60 fps): ${verdict(scroll.frameTime, 16.7)}; ${scroll.dropped} frames dropped (${((100 * scroll.dropped) / scroll.frames).toFixed(1)} %) — budget 0`);
    console.log(`  drawing baseline, a plain box of ${LARGE.funds} fixed-height rows scrolled the same way: frame time median ${ms(plain.frameTime)}, p95 ${ms(p95Frame(results.plain))}, ${plain.dropped} of ${plain.frames} dropped; the table takes ${(scroll.frameTime / plain.frameTime).toFixed(2)}x its frame time (p95 ${(p95Frame(results.scroll) / p95Frame(results.plain)).toFixed(2)}x)`);
    console.log(`  frame loop without scrolling: frame time median ${ms(idle.frameTime)}, ${idle.dropped} of ${idle.frames} frames late`);
  }
  if (results.details) {
    const { everyday, times } = results.details;
    const base = median(times[0].map((t) => t.all));
    for (const [i, record] of RECORDS.entries()) {
      const pick = (name) => median(times[i].map((t) => t[name]));
      const fields = record.fields ?? everyday;
      console.log(`open a record, ${record.name} (${fields} field${fields === 1 ? "" : "s"}): click -> first field shown median ${ms(pick("first"))}, -> every field laid out ${ms(pick("all"))}${i === 0 ? "" : ` (${(pick("all") / base).toFixed(1)}x the baseline)`}; meanwhile frames came every ${ms(pick("frame"))} (median), the longest time between two ${ms(pick("gap"))}`);
    }
  }
  if (tables.length > 0) {
    const [base, ...measured] = tables;
    for (const { business, sort } of parts.has("sort") ? measured : []) {
      const click = median(sort.later);
      const baseClick = median(base.sort.later);
      console.log(`sort, ${business.funds} funds: a header click (ascending or descending, after the column's first sort) median ${ms(click)}, p95 ${ms(p95(sort.later))} — budget ${SORT_BUDGET_MS} ms: ${verdict(click, SORT_BUDGET_MS)}; ${(click / baseClick).toFixed(1)}x the ${base.business.funds}-fund baseline (${ms(baseClick)})`);
      console.log(`  the first sort of a column (its texts put in collation order): median ${ms(median(sort.first))}, max ${ms(Math.max(...sort.first))} (baseline ${ms(median(base.sort.first))}); back to the directory order: median ${ms(median(sort.back))}`);
    }
    for (const { business, exported } of parts.has("export") ? measured : []) {
      const total = exported.made.map((made, i) => made + exported.written[i]);
      const baseTotal = median(base.exported.made.map((made, i) => made + base.exported.written[i]));
      console.log(`export, ${business.funds} funds (${(exported.bytes / 1048576).toFixed(1)} MiB): median ${ms(median(total))}, max ${ms(Math.max(...total))} — budget ${EXPORT_BUDGET_MS} ms: ${verdict(median(total), EXPORT_BUDGET_MS)}; ${(median(total) / baseTotal).toFixed(1)}x the ${base.business.funds}-fund baseline (${ms(baseTotal)})`);
      console.log(`  of which the CSV made and handed to the shell median ${ms(median(exported.made))}; Return in the dialog -> file written and the line shown median ${ms(median(exported.written))}`);
    }
  }
  console.log(`memory with ${LARGE.funds} funds loaded: +${large.memory.toFixed(1)} MiB — budget ${MEMORY_BUDGET_MB} MiB: ${verdict(large.memory, MEMORY_BUDGET_MB)}; baseline (${SMALL.funds} funds): +${small.memory.toFixed(1)} MiB`);
} finally {
  await app.quit();
  await service.stop();
  browser.remove();
  rmSync(documents, { recursive: true, force: true });
}
