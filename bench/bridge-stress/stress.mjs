// Bridge stress run (through bench/bridge-stress/run.sh): one script in the
// console page fires CALLS storage commands at once over KEYS keys (a third
// each of set, get and delete, interleaved), with Promise.all, and reports
// every outcome with its time. Checked:
//   - every call settles within its time-out (none hangs);
//   - no call fails;
//   - every get answers null or exactly one of the values written for its key
//     (never another key's value, a mix of two, or a truncated text);
//   - after the run, the keyring holds for each key nothing or one written value,
//     and secure_get agrees with secret-tool.
import { startApp } from "../../tests/e2e/harness.mjs";
import { keyringLookup, keyringSearch, requireKeyring } from "../../tests/e2e/service.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at >= 0 ? Number(argv[at + 1]) : fallback;
};
const calls = option("--calls", 200);
const keys = option("--keys", 20);
const timeoutMs = option("--timeout-ms", 20000);

requireKeyring();
const keyName = (k) => `stress-key-${k}`;
// Long and distinct per write, so a mix of two writes would be seen.
const valueOf = (k, i) => `key ${k} write ${i} ` + `${k}:${i};`.repeat(40) + " ünïcödé";

const plan = [];
for (let i = 0; i < calls; i++) {
  const k = i % keys;
  const op = ["secure_set", "secure_get", "secure_delete"][Math.floor(i / keys) % 3];
  plan.push(op === "secure_set" ? { op, key: keyName(k), k, value: valueOf(k, i) } : { op, key: keyName(k), k });
}
const written = new Map(Array.from({ length: keys }, (_, k) => [k, new Set()]));
for (const p of plan) if (p.op === "secure_set") written.get(p.k).add(p.value);

const app = await startApp();
let failed = 0;
try {
  const started = Date.now();
  const outcomes = await app.session.command("POST", "/timeouts", { script: timeoutMs + 30000 }).then(() =>
    app.session.executeAsync(
      `const [plan, limit, done] = arguments;
       const t0 = performance.now();
       Promise.all(plan.map((p) => new Promise((resolve) => {
         const start = performance.now();
         const timer = setTimeout(() => resolve({ outcome: "timeout", ms: performance.now() - start }), limit);
         const args = p.op === "secure_set" ? { key: p.key, value: p.value } : { key: p.key };
         window.__orvane.invoke(p.op, args).then(
           (value) => { clearTimeout(timer); resolve({ outcome: "ok", value: value === undefined ? null : value, ms: performance.now() - start }); },
           (error) => { clearTimeout(timer); resolve({ outcome: "error", error: String(error), ms: performance.now() - start }); });
       }))).then((results) => done({ results, wall: performance.now() - t0 }));`,
      plan,
      timeoutMs,
    ),
  );
  const { results, wall } = outcomes;
  const counts = { ok: 0, error: 0, timeout: 0 };
  const byOp = {};
  const problems = [];
  let getsWithValue = 0;
  results.forEach((r, i) => {
    const p = plan[i];
    counts[r.outcome]++;
    (byOp[p.op] ??= []).push(r.ms);
    if (r.outcome !== "ok") problems.push(`${p.op} ${p.key}: ${r.outcome} ${r.error ?? ""}`);
    else if (p.op === "secure_get" && r.value !== null) {
      getsWithValue++;
      if (!written.get(p.k).has(r.value)) problems.push(`secure_get ${p.key} answered a value never written for it: ${JSON.stringify(r.value).slice(0, 80)}`);
    } else if (p.op !== "secure_get" && r.value !== null) problems.push(`${p.op} ${p.key} answered ${JSON.stringify(r.value)}`);
  });
  // What is left in the keyring agrees with the bridge and is one whole write.
  for (let k = 0; k < keys; k++) {
    const [viaBridge, viaTool, items] = await Promise.all([
      app.invoke("secure_get", { key: keyName(k) }),
      keyringLookup(keyName(k)),
      keyringSearch(keyName(k)),
    ]);
    if (!viaBridge.ok || viaBridge.value !== viaTool) problems.push(`${keyName(k)}: bridge ${JSON.stringify(viaBridge).slice(0, 60)} vs secret-tool ${JSON.stringify(viaTool).slice(0, 60)}`);
    if (viaTool !== null && !written.get(k).has(viaTool)) problems.push(`${keyName(k)}: the keyring holds a value never written`);
    if (items.length > 1) problems.push(`${keyName(k)}: ${items.length} keyring items`);
    await app.invoke("secure_delete", { key: keyName(k) });
  }
  const pct = (xs, q) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(q * s.length))];
  };
  const all = results.map((r) => r.ms);
  console.log(`bridge stress: ${calls} calls over ${keys} keys, fired at once; time-out per call ${timeoutMs} ms`);
  console.log(`outcomes: ${counts.ok} ok, ${counts.error} failed, ${counts.timeout} timed out; ${getsWithValue} gets answered a value, the rest null`);
  for (const [op, xs] of Object.entries(byOp)) {
    console.log(`  ${op}: ${xs.length} calls, median ${pct(xs, 0.5).toFixed(1)} ms, p95 ${pct(xs, 0.95).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`);
  }
  console.log(`all calls settled in ${wall.toFixed(0)} ms (page) / ${Date.now() - started} ms (driver); ${(calls / (wall / 1000)).toFixed(0)} calls/s; p95 ${pct(all, 0.95).toFixed(1)} ms`);
  if (problems.length) {
    failed = problems.length;
    console.log(`PROBLEMS (${problems.length}):`);
    for (const p of problems.slice(0, 20)) console.log(`  ${p}`);
  } else {
    console.log("no problems: every get answered null or a whole value written for its key");
  }
} finally {
  await app.quit();
}
process.exitCode = failed ? 1 : 0;
