// The local service for the end-to-end tests, and the other things a sign-in
// test looks at: the keyring and the fixed loopback ports.
//
//   const service = await startService();   // 127.0.0.1:8787, fresh demo data, scenario controls
//   await service.control("/__test/faults", { method: "GET", path: "/me", preset: "unauthorized" });
//   await service.kill(); await service.startAgain();   // down, then back with the same data
//   await service.stop();
import { execFile, execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { connect } from "node:net";
import os from "node:os";
import path from "node:path";
import { buildDir, sleep } from "./harness.mjs";

// The development build's endpoints are compiled in: the service must be here.
export const SERVICE_PORT = 8787;
export const SERVICE_URL = `http://127.0.0.1:${SERVICE_PORT}`;
export const CALLBACK_PORT = 8976;
export const RETURN_PORT = 8977;
export const DEMO_EMAIL = "demo@orvane.test";
export const SECRET_SERVICE = "com.orvane.console.desktop";
// The return listener's whole answer to GET /return.
export const RETURN_ACK = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

// Sends raw bytes to a loopback port and collects everything until it closes.
export function exchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = connect({ host: "127.0.0.1", port }, () => socket.end(bytes));
    socket.setTimeout(5000, () => socket.destroy(new Error("no answer within 5 s")));
    socket.on("data", (c) => chunks.push(c));
    socket.on("error", reject);
    socket.on("close", () => resolve(Buffer.concat(chunks)));
  });
}

export function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// A successful sign-in keeps the callback port for about 5 seconds; the next
// sign-in can only bind it after that.
export async function waitUntilClosed(port, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (await portAnswers(port)) {
    if (Date.now() > deadline) throw new Error(`port ${port} is still open after ${timeoutMs} ms`);
    await sleep(200);
  }
}

export async function startService({ args = [] } = {}) {
  if (await portAnswers(SERVICE_PORT)) {
    throw new Error(`something already listens on 127.0.0.1:${SERVICE_PORT}; stop it before the end-to-end tests`);
  }
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-e2e-service."));
  const log = [];
  // The tests sign in to Class with the built-in passwords, whatever the caller's environment sets.
  const { ORVANE_SERVICE_DEMO_CLASS_PASSWORD: _demo, ORVANE_SERVICE_BENCH_CLASS_PASSWORD: _bench, ...env } = process.env;
  let child;
  let exited;
  // Starts the service on the folder's database (seeding adds only what is
  // missing, so a second start keeps the users, their sessions and Class connections).
  const launch = async () => {
    child = spawn(
      path.join(buildDir, "bin", "orvane-service"),
      ["--port", String(SERVICE_PORT), "--db", path.join(dir, "service.sqlite"), "--seed", "demo", "--test-controls", ...args],
      { stdio: ["ignore", "pipe", "pipe"], env },
    );
    child.stdout.on("data", (c) => log.push(c));
    child.stderr.on("data", (c) => log.push(c));
    const running = child;
    exited = new Promise((resolve) => running.once("exit", resolve));
    const deadline = Date.now() + 15000;
    for (;;) {
      if (running.exitCode !== null) throw new Error(`the service exited: ${Buffer.concat(log)}`);
      try {
        await fetch(`${SERVICE_URL}/`);
        break;
      } catch {
        if (Date.now() > deadline) throw new Error("the service did not start");
        await sleep(100);
      }
    }
  };
  await launch();
  return {
    url: SERVICE_URL,
    output: () => Buffer.concat(log).toString("utf8"),
    // A scenario control under /__test/; throws unless it is accepted.
    async control(route, body = {}, method = "POST") {
      const res = await fetch(`${SERVICE_URL}${route}`, {
        method,
        headers: { "Content-Type": "application/json" },
        body: method === "DELETE" ? undefined : JSON.stringify(body),
      });
      if (!res.ok) throw new Error(`${method} ${route} answered ${res.status}: ${await res.text()}`);
      return res.status === 204 ? null : res.json();
    },
    // The detail data the service holds for a fund (read from its database, as stored).
    fundDetails(businessCode, fundId) {
      const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;
      const out = execFileSync(
        "sqlite3",
        ["-json", path.join(dir, "service.sqlite"),
          `SELECT details FROM funds WHERE business_code = ${quote(businessCode)} AND fund_id = ${quote(fundId)};`],
        { encoding: "utf8" },
      );
      const rows = out.trim() ? JSON.parse(out) : [];
      return rows.length ? JSON.parse(rows[0].details) : null;
    },
    async reset() {
      await this.control("/__test/faults", undefined, "DELETE");
      await this.control("/__test/delays", undefined, "DELETE");
      await this.control("/__test/users/approval", { approved: true });
    },
    // The service dies at once, dropping every connection it holds (requests
    // it is still delaying included); stop() then only tidies up.
    kill() {
      if (child.exitCode === null) child.kill("SIGKILL");
      return exited;
    },
    // After kill(): the service comes back on the same database, as after a
    // restart (the users stay signed in, Class stays connected). Resolves once it answers.
    async startAgain() {
      if (child.exitCode === null && child.signalCode === null) throw new Error("the service is still running");
      await launch();
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// secret-tool on the private keyring of tests/e2e/run.sh.
function secretTool(args) {
  return new Promise((resolve) => {
    execFile("secret-tool", args, { encoding: "utf8" }, (error, stdout, stderr) =>
      resolve({ status: error ? (error.code ?? 1) : 0, stdout, stderr }),
    );
  });
}

export async function keyringLookup(key) {
  const { status, stdout } = await secretTool(["lookup", "service", SECRET_SERVICE, "account", key]);
  return status === 0 ? stdout : null;
}

// Every item the app stored under KEY (secret-tool search prints one block per item).
export async function keyringSearch(key) {
  const { stdout, stderr } = await secretTool(["search", "--all", "service", SECRET_SERVICE, "account", key]);
  return `${stdout}${stderr}`
    .split("\n")
    .filter((line) => line.startsWith("["));
}

// The account of every item stored under the app's service name (secret-tool
// prints the attributes on standard error).
export async function keyringAccounts() {
  const { stdout, stderr } = await secretTool(["search", "--all", "service", SECRET_SERVICE]);
  return `${stdout}\n${stderr}`.split("\n").flatMap((line) => {
    const account = /^attribute\.account = (.*)$/.exec(line);
    return account ? [account[1]] : [];
  });
}

// Removes what the app stored under KEY, so that the next suite starts signed
// out (secret-tool clear fails when there is nothing to clear, so the outcome
// is checked by looking the key up).
export async function keyringClear(key) {
  const { stderr } = await secretTool(["clear", "service", SECRET_SERVICE, "account", key]);
  if ((await keyringLookup(key)) !== null) throw new Error(`the keyring still holds ${key}: ${stderr}`);
}

export async function keyringStore(key, value) {
  const child = spawn("secret-tool", ["store", "--label", `e2e ${key}`, "service", SECRET_SERVICE, "account", key]);
  child.stdin.end(value);
  const status = await new Promise((resolve) => child.once("exit", resolve));
  if (status !== 0) throw new Error(`secret-tool store failed with ${status}`);
}

export function requireKeyring() {
  if (process.env.ORVANE_PRIVATE_KEYRING !== "1") {
    throw new Error("run this through tests/e2e/run.sh: it writes to the keyring");
  }
}

export function readJson(file) {
  return JSON.parse(readFileSync(file, "utf8"));
}
