// Starts orvane-service on a free port with the demo data, signs in as the
// demo user, then sends Class password attempts in turns: an unknown username,
// then the known one with a wrong password. Prints both medians and the ratio.
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [binary, roundsText = "20"] = process.argv.slice(2);
const rounds = Number(roundsText);
const work = mkdtempSync(join(tmpdir(), "orvane-bench-password-"));
const service = spawn(binary, ["--port", "0", "--db", join(work, "bench.db"), "--seed", "demo"]);
const stop = () => {
  service.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
};

try {
  const base = await new Promise((resolve, reject) => {
    let out = "";
    service.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) resolve(m[1]);
    });
    service.on("exit", () => reject(new Error(`service exited: ${out}`)));
  });

  // Sign in the way the app does: the development page's Continue form, then
  // the code exchange with the PKCE verifier.
  const verifier = randomBytes(48).toString("base64url");
  const challenge = createHash("sha256").update(verifier).digest("base64url");
  const form = new URLSearchParams({ flow: "sign-in", state: "bench", code_challenge: challenge, port: "8976",
                                     email: "demo@orvane.test", action: "continue" });
  const page = await fetch(`${base}/desktop-auth`, { method: "POST", body: form, redirect: "manual" });
  const code = new URL(page.headers.get("location")).searchParams.get("code");
  const exchange = await fetch(`${base}/auth/bridge/exchange`, {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code, code_verifier: verifier }),
  });
  const { access_token: token } = await exchange.json();

  const attempt = async (username, password) => {
    const started = process.hrtime.bigint();
    const res = await fetch(`${base}/api/class/connection/password`, {
      method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ username, password }),
    });
    await res.arrayBuffer();
    if (res.status !== 422) throw new Error(`expected 422, got ${res.status}`);
    return Number(process.hrtime.bigint() - started) / 1e6;
  };
  const unknown = [];
  const known = [];
  for (let i = 0; i < rounds; i++) {
    unknown.push(await attempt(`nobody-${i}`, "demo"));
    known.push(await attempt("demo", `wrong-${i}`));
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const u = median(unknown);
  const k = median(known);
  const ratio = u / k;
  console.log(`Class password refusals, ${rounds} of each, in turns`);
  console.log(`  known username, wrong password (baseline): median ${k.toFixed(1)} ms`);
  console.log(`  unknown username:                          median ${u.toFixed(1)} ms`);
  const met = ratio >= 0.8 && ratio <= 1.25;
  console.log(`  ratio unknown / known: ${ratio.toFixed(2)} (target 0.8 to 1.25, the same hash work: ${met ? "met" : "NOT MET"})`);
  stop();
  process.exit(0);
} catch (error) {
  console.error(error);
  stop();
  process.exit(1);
}
