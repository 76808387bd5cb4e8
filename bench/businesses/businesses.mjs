// Business selector benchmark (run through bench/businesses/run.sh).
//
// Render: for each Class account, N password connects of the real app (each
// after a disconnect). The page marks the moment the last of the two answers
// the connect waits for (GET /api/class/connection and GET
// /api/class/businesses) has been read, and the moment the selector counts the
// whole directory, shows its first businesses and has been laid out (a mutation
// observer forces layout as soon as it is there); "frame" adds the wait for the
// next animation frame.
//
// Keystrokes: 30 edits of the selector search, as a person types and deletes
// ("capital thornton" typed, then 14 backspaces), timed as
// bench/lib/keystrokes.mjs says: from the input event until the filtered list
// has been rendered and laid out, with the next frame painted between keystrokes.
//
// Baseline: the same measurements with the demo account's 6 businesses.
import { makeFakeBrowser } from "../../tests/e2e/fake-browser.mjs";
import { startService } from "../../tests/e2e/service.mjs";
import { openApp, signIn } from "../../tests/e2e/steps.mjs";
import { keystrokeLines, median, ms, p95, typingKeys, typingScript, verdict } from "../lib/keystrokes.mjs";

const argv = process.argv.slice(2);
const runs = Number(argv[argv.indexOf("--runs") + 1] || 0) || 5;
const RENDER_BUDGET_MS = 100;
const KEYSTROKE_BUDGET_MS = 8;

const ACCOUNTS = [
  { username: "bench", password: "bench", businesses: 2000 },
  { username: "demo", password: "demo", businesses: 6 },
];

const QUERY = "capital thornton";
const KEYS = typingKeys(QUERY, 14);

// Installed before each connect; the page fills window.__benchMarks.
const ARM = `
  const expected = arguments[0];
  const done = arguments[arguments.length - 1];
  const marks = (window.__benchMarks = { answers: 0, answer: null, rendered: null, frame: null });
  if (!window.__benchFetch) {
    window.__benchFetch = window.fetch;
    window.fetch = async (input, init) => {
      const response = await window.__benchFetch.call(window, input, init);
      const path = new URL(String(input && input.url ? input.url : input)).pathname;
      const m = window.__benchMarks;
      if (m && (init || {}).method === "GET" && (path === "/api/class/businesses" || path === "/api/class/connection")) {
        const text = response.text.bind(response);
        response.text = async () => {
          const body = await text();
          m.answers += 1;
          m.answer = performance.now();
          return body;
        };
      }
      return response;
    };
  }
  // The selector is there once it counts the whole directory and shows its first businesses.
  const complete = () => {
    const count = document.querySelector('[data-testid="business-count"]');
    return count && count.textContent === String(expected) &&
      document.querySelector('[data-testid="business-list"] .business-item[data-code]') !== null;
  };
  const observer = new MutationObserver(() => {
    if (marks.answers < 2 || !complete()) return;
    observer.disconnect();
    void document.body.offsetHeight;
    document.querySelector('[data-testid="business-list"]').getBoundingClientRect();
    marks.rendered = performance.now();
    requestAnimationFrame(() => (marks.frame = performance.now()));
  });
  observer.observe(document.body, { childList: true, subtree: true });
  done(true);`;

const TYPE = typingScript({
  input: '[data-testid="business-search"]',
  area: '[data-testid="business-list"]',
  count: 'return area.querySelectorAll(".business-item[data-code]").length;',
});

async function typeInto(app, testId, text) {
  const id = await app.find(testId);
  await app.session.command("POST", `/element/${id}/clear`, {});
  await app.session.command("POST", `/element/${id}/value`, { text });
}

async function connect(app, account) {
  if (await app.present("class-disconnect")) {
    await app.click("class-disconnect");
    await app.find("connect-panel", 20000);
  }
  await app.click("connect-mode-password");
  await typeInto(app, "class-username", account.username);
  await typeInto(app, "class-password", account.password);
  await app.session.executeAsync(ARM, account.businesses);
  await app.click("class-password-connect");
  await app.waitFor("return window.__benchMarks.frame !== null;", `the selector with ${account.businesses} businesses`, 30000);
  return app.execute("return window.__benchMarks;");
}

async function measure(app, account) {
  const renders = [];
  // One connect first, untimed, so that the page's code paths are warm.
  for (let i = 0; i <= runs; i++) {
    const marks = await connect(app, account);
    if (i === 0) continue;
    renders.push({ rendered: marks.rendered - marks.answer, frame: marks.frame - marks.answer });
  }
  await app.session.executeAsync(TYPE, KEYS); // warm-up, untimed
  const { times, counts } = await app.session.executeAsync(TYPE, KEYS);
  return { renders, times, counts };
}

const service = await startService();
const browser = makeFakeBrowser();
const app = await openApp(browser);
try {
  await signIn(app, browser);
  await app.find("connect-panel", 20000);
  console.log(`business selector benchmark: ${runs} timed password connects per account (after one warm-up), then ${KEYS.length} keystrokes`);
  const results = [];
  for (const account of ACCOUNTS) {
    const r = await measure(app, account);
    results.push({ account, ...r });
    const rendered = r.renders.map((x) => x.rendered);
    const frame = r.renders.map((x) => x.frame);
    console.log("");
    console.log(`${account.username} (${account.businesses} businesses):`);
    console.log(`  answers read -> selector rendered and laid out: median ${ms(median(rendered))} (min ${ms(Math.min(...rendered))}, max ${ms(Math.max(...rendered))})`);
    console.log(`  answers read -> next animation frame:           median ${ms(median(frame))}`);
    if (process.env.BENCH_VERBOSE) console.log(`  per keystroke: ${r.times.laidOut.join(" ")}`);
    for (const line of keystrokeLines("filtered list", r.times)) console.log(line);
    console.log(`    business rows laid out: ${Math.max(...r.counts)} down to ${Math.min(...r.counts)}`);
  }
  const [large, small] = results;
  const largeRender = median(large.renders.map((x) => x.rendered));
  const smallRender = median(small.renders.map((x) => x.rendered));
  console.log("");
  console.log(`render, ${large.account.businesses} businesses: median ${ms(largeRender)} — budget ${RENDER_BUDGET_MS} ms: ${verdict(largeRender, RENDER_BUDGET_MS)}; ${(largeRender / smallRender).toFixed(1)}x the ${small.account.businesses}-business baseline (${ms(smallRender)})`);
  for (const [name, pick] of [["median", median], ["p95", p95]]) {
    const value = pick(large.times.laidOut);
    const base = pick(small.times.laidOut);
    console.log(`keystroke ${name}, ${large.account.businesses} businesses: ${ms(value)} — budget ${KEYSTROKE_BUDGET_MS} ms: ${verdict(value, KEYSTROKE_BUDGET_MS)}; ${(value / base).toFixed(1)}x the baseline (${ms(base)})`);
  }
  await app.screenshot("bench-businesses");
} finally {
  await app.quit();
  await service.stop();
  browser.remove();
}
