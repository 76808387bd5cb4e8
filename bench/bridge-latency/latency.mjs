// Bridge latency (through bench/bridge-latency/run.sh): app.version round
// trips measured in the console page with performance.now(), one every 100 ms,
// in three phases of the same app:
//   idle      nothing else running (the baseline)
//   launches  two open_url calls of a browser that takes 8 s to start (the
//             launches return once it has been started; the browsers are
//             still starting while this phase is measured)
//   storage   a burst of 600 secure_set/secure_delete calls in the storage lane
// Prints p50/p95/max per phase and the ratio of each loaded phase to the
// baseline. Target: every app.version answer of a loaded phase within 50 ms
// (the calls are made one after the other, so one call stuck behind a slow
// peer shows as the maximum, not in the percentiles).
import { makeFakeBrowser } from "../../tests/e2e/fake-browser.mjs";
import { startApp } from "../../tests/e2e/harness.mjs";
import { requireKeyring } from "../../tests/e2e/service.mjs";

const argv = process.argv.slice(2);
const at = argv.indexOf("--samples");
const samples = at >= 0 ? Number(argv[at + 1]) : 40;
const TARGET_MS = 50;
const LAUNCH_MS = 8000;

requireKeyring();
const browser = makeFakeBrowser();
const app = await startApp({ env: browser.env });

// Times `count` app.version calls, one every 100 ms, inside the page.
async function sampleVersion(count) {
  await app.session.command("POST", "/timeouts", { script: count * 200 + 30000 });
  return app.session.executeAsync(
    `const [count, done] = arguments;
     const times = [];
     const one = () => {
       const t0 = performance.now();
       window.__orvane.invoke("app.version", {}).then(() => {
         times.push(performance.now() - t0);
         if (times.length === count) done(times);
         else setTimeout(one, 100);
       }, (error) => done({ error: String(error) }));
     };
     one();`,
    count,
  );
}

const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  const pick = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1)))];
  return { p50: pick(0.5), p95: pick(0.95), max: sorted[sorted.length - 1] };
};

try {
  const phases = {};
  phases.idle = await sampleVersion(samples);

  browser.setDelay(LAUNCH_MS);
  await app.execute(`
    window.__benchOpens = 0;
    for (const url of ["https://example.com/bench-1", "https://example.com/bench-2"])
      window.__orvane.invoke("open_url", { url }).finally(() => { window.__benchOpens++; });`);
  while (browser.opened().length < 2) await new Promise((resolve) => setTimeout(resolve, 20));
  phases.launches = await sampleVersion(Math.min(samples, Math.floor((LAUNCH_MS - 2000) / 110)));
  const opensPending = (await app.execute("return window.__benchOpens;")) < 2;
  browser.setDelay(0);

  await app.execute(`
    window.__benchBurst = Promise.all(Array.from({ length: 300 }, (_, i) => [
      window.__orvane.invoke("secure_set", { key: "bench-latency-" + (i % 10), value: "v".repeat(2048) }),
      window.__orvane.invoke("secure_delete", { key: "bench-latency-" + (i % 10) }),
    ]).flat()).then(() => { window.__benchBurstDone = true; });`);
  phases.storage = await sampleVersion(samples);
  const burstStillRunning = !(await app.execute("return !!window.__benchBurstDone;"));

  for (const [name, times] of Object.entries(phases)) {
    if (!Array.isArray(times)) throw new Error(`${name}: ${times.error}`);
  }
  const base = stats(phases.idle);
  console.log(`app.version round trip through the bridge, ${samples} samples per phase (ms)`);
  for (const [name, times] of Object.entries(phases)) {
    const s = stats(times);
    const ratio = name === "idle" ? "baseline" : `p50 ${(s.p50 / base.p50).toFixed(2)}x, p95 ${(s.p95 / base.p95).toFixed(2)}x of idle`;
    console.log(`  ${name.padEnd(9)} n=${String(times.length).padStart(3)}  p50 ${s.p50.toFixed(1).padStart(7)}  p95 ${s.p95.toFixed(1).padStart(7)}  max ${s.max.toFixed(1).padStart(7)}  ${ratio}`);
  }
  console.log(`  launches still waiting after the launch phase: ${opensPending} (they return once the browser has been started); storage burst still running after its phase: ${burstStillRunning}`);
  for (const name of ["launches", "storage"]) {
    const { max } = stats(phases[name]);
    const over = phases[name].filter((ms) => ms >= TARGET_MS).length;
    const meets = over === 0;
    console.log(`  target: every ${name} answer < ${TARGET_MS} ms: ${meets ? "met" : "MISSED"} (max ${max.toFixed(1)} ms, ${(max / TARGET_MS).toFixed(2)}x the target; ${over} over)`);
  }
} finally {
  await app.quit();
  browser.remove();
}
process.exit(0);
