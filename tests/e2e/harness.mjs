// Starts the real desktop app under WebKitWebDriver and drives it.
//
// The environment comes from tests/e2e/run.sh: a virtual display, a private
// D-Bus session with an unlocked keyring, and the local service on loopback.
//
//   const app = await startApp();
//   await app.invoke("secure_get", { key: "k" });   // { ok, value } or { ok: false, error }
//   await app.quit();
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Session } from "./webdriver.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const buildDir = path.resolve(root, process.env.BUILD_DIR || "build");
export const appBinary = path.join(buildDir, "bin", "orvane-desktop");
export const artifactsDir = path.resolve(root, process.env.ORVANE_ARTIFACTS || "artifacts");

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The processes the driver started (the app), by their ids.
function childPids(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// Whether any thread of PID still runs. A zombie has ended, but a process
// whose main thread has ended while others are still on their way out is not
// a zombie yet: its descriptors (and so its ports) are still open.
function alive(pid) {
  let tasks;
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return false;
  }
  return tasks.some((tid) => {
    try {
      return !/^\S+\s+\(.*\)\s+[ZX]/.test(readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8"));
    } catch {
      return false;
    }
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls CHECK until it gives a truthy value (a check that throws counts as
// none yet), or fails after TIMEOUT_MS naming WHAT and the last error.
export async function until(check, what, timeoutMs = 15000, everyMs = 50) {
  return waitFor(check, what, timeoutMs, everyMs);
}

async function waitFor(check, what, timeoutMs = 20000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

// Starts WebKitWebDriver on a free port; `args` may name a running app to attach to.
async function startDriver(args = [], env = {}) {
  const port = await freePort();
  const output = [];
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1", ...args], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout.on("data", (chunk) => output.push(chunk));
  driver.stderr.on("data", (chunk) => output.push(chunk));
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, "WebKitWebDriver");
  // Ends the driver; once it has ended, again is nothing.
  const stop = async () => {
    const ended = () => driver.exitCode !== null || driver.signalCode !== null;
    if (ended()) return;
    const exited = new Promise((resolve) => driver.once("exit", resolve));
    driver.kill("SIGTERM");
    await exited;
  };
  return { base, driver, output, stop };
}

// What a test does with the app through a WebDriver session.
function driveSession(session, output) {
  const app = {
    session,
    output: () => Buffer.concat(output).toString("utf8"),
    title: () => session.title(),
    windowRect: () => session.windowRect(),
    execute: (script, ...args) => session.execute(script, ...args),
    // Calls the shell through the page's bridge; never throws for a rejected call.
    invoke: (name, args) =>
      session.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__orvane.invoke(arguments[0], arguments[1]).then(
           (value) => done({ ok: true, value: value === undefined ? null : value }),
           (error) => done({ ok: false, error: typeof error === "string" ? error : String(error) }));`,
        name,
        args,
      ),
    // Waits until the page's script reports something truthy.
    waitFor: (script, what, timeoutMs) => waitFor(() => session.execute(script), what, timeoutMs),
    // The element with this data-testid, once it is on screen (a WebDriver reference).
    async find(testId, timeoutMs) {
      const found = await waitFor(
        async () => {
          const ref = await session.command("POST", "/element", { using: "css selector", value: `[data-testid="${testId}"]` });
          const visible = await session.command("GET", `/element/${Object.values(ref)[0]}/displayed`);
          return visible ? ref : null;
        },
        `[data-testid="${testId}"] on screen`,
        timeoutMs,
      );
      return Object.values(found)[0];
    },
    // Presses the element as a person would (a pointer click at its centre).
    async click(testId, timeoutMs) {
      const id = await app.find(testId, timeoutMs);
      await session.command("POST", `/element/${id}/click`, {});
    },
    // The rendered text of the element, once it is on screen.
    async text(testId, timeoutMs) {
      const id = await app.find(testId, timeoutMs);
      return session.command("GET", `/element/${id}/text`);
    },
    // Whether an element with this data-testid is in the page now.
    present: (testId) => session.execute(`return !!document.querySelector('[data-testid="${testId}"]');`),
    // Waits until the app has ended by itself (its window closed, or it quit).
    async waitForExit(pids, timeoutMs = 10000) {
      return waitFor(() => pids.every((pid) => !alive(pid)), "the app to exit", timeoutMs);
    },
    // What a person would see: the X display, as ImageMagick captures it.
    // (WebKit's own snapshot comes out blank under Xvfb with compositing.)
    async screenshot(name) {
      // Let the compositor put the latest frame on the display first.
      await session.executeAsync(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 800)));",
      );
      mkdirSync(artifactsDir, { recursive: true });
      const file = path.join(artifactsDir, `${name}.png`);
      execFileSync("import", ["-window", "root", file]);
      return file;
    },
  };
  return app;
}

// The app remembers its window in $XDG_STATE_HOME: each start gets a state
// folder of its own (removed when it ends) unless the test gives one, so no
// test opens a window another test left resized.
function stateHome(env) {
  if (env.XDG_STATE_HOME) return { env, remove: () => {} };
  const folder = mkdtempSync(path.join(tmpdir(), "orvane-e2e-state-"));
  return { env: { ...env, XDG_STATE_HOME: folder }, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

export async function startApp({ env: given = {}, binary = appBinary } = {}) {
  const state = stateHome(given);
  const env = state.env;
  const { base, driver, output, stop } = await startDriver([], env);
  const session = await Session.create(base, {
    "webkitgtk:browserOptions": { binary, args: ["--automation"] },
  });
  const app = driveSession(session, output);
  // The app's processes (the driver's children), by their ids.
  app.pids = () => childPids(driver.pid);
  app.quit = async () => {
    // The app is the driver's child; deleting the session asks it to close.
    const pids = childPids(driver.pid);
    await session.delete();
    // Wait for the app to end before the driver goes, so no app outlives
    // its test and the fixed ports are free for the next one.
    const gone = await waitFor(() => pids.every((pid) => !alive(pid)), "the app to exit", 10000).catch(() => false);
    if (!gone) {
      process.stderr.write(`harness: the app (pid ${pids.join(", ")}) did not exit after its session ended; stopping it\n`);
      for (const pid of pids) if (alive(pid)) process.kill(pid, "SIGTERM");
      await waitFor(() => pids.every((pid) => !alive(pid)), "the app to stop", 5000).catch(() => {
        for (const pid of pids) if (alive(pid)) process.kill(pid, "SIGKILL");
      });
    }
    await stop();
    state.remove();
  };
  await app.waitFor("return document.readyState === 'complete' && !!window.__orvane", "the console page");
  return app;
}

// Starts the app as a person does (not as the driver's child), with automation
// and its inspector on a free port, so that a driver can attach to it, and
// again after the app has replaced itself with a new start (an update restart
// keeps the process, its arguments and its environment).
//
//   const running = await launchApp({ binary });
//   const app = await running.attach();   // a driven app; app.quit() detaches
//   await running.stop();
export async function launchApp({ binary = appBinary, env: given = {} } = {}) {
  const state = stateHome(given);
  const env = state.env;
  const inspector = await freePort();
  const output = [];
  const child = spawn(binary, ["--automation"], {
    env: { ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout.on("data", (chunk) => output.push(chunk));
  child.stderr.on("data", (chunk) => output.push(chunk));
  // Settles with the exit status (or the signal's name) when the app ends.
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(signal ?? code)));
  const drivers = [];
  return {
    pid: child.pid,
    inspector,
    exited,
    // The exit status (or the signal's name) once the app has ended, else null.
    exitStatus: () => child.signalCode ?? child.exitCode,
    output: () => Buffer.concat(output).toString("utf8"),
    // The executable the process runs now.
    executable: () => readlinkSync(`/proc/${child.pid}/exe`),
    async attach(timeoutMs = 30000) {
      const session = await waitFor(
        async () => {
          const driver = await startDriver([`--target=127.0.0.1:${inspector}`]);
          try {
            const created = await Session.create(driver.base, {});
            drivers.push(driver);
            return { created, driver };
          } catch (error) {
            await driver.stop();
            throw error;
          }
        },
        "the app's inspector",
        timeoutMs,
        500,
      );
      const app = driveSession(session.created, session.driver.output);
      app.quit = async () => {
        await session.created.delete();
        await session.driver.stop();
      };
      await app.waitFor("return document.readyState === 'complete' && !!window.__orvane", "the console page");
      return app;
    },
    // Ends the app and every driver attached to it.
    async stop() {
      for (const driver of drivers.splice(0)) await driver.stop();
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        const exited = await waitFor(() => child.exitCode !== null || child.signalCode !== null, "the app to stop", 5000).catch(
          () => false,
        );
        if (!exited) child.kill("SIGKILL");
      }
      state.remove();
    },
  };
}
