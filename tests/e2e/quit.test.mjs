// Quitting the real app: the storage writes the page sent before the app was
// told to end are all kept, however it ends.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { connect } from "node:net";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFakeBrowser } from "./fake-browser.mjs";
import { buildDir, sleep } from "./harness.mjs";
import {
  RETURN_PORT,
  keyringAccounts,
  keyringClear,
  keyringLookup,
  portAnswers,
  requireKeyring,
  waitUntilClosed,
} from "./service.mjs";
import { openApp } from "./steps.mjs";

const WRITES = 40;

// As a window manager asks: a WM_DELETE_WINDOW message to the window.
const closeWindowArgs = [path.join(buildDir, "bin", "close-window"), ["Orvane Business Console", "10"]];
const closeWindow = () => execFileSync(...closeWindowArgs);

// One return request, as a result page in the browser sends it; settles when
// the app has closed the connection (or refused it).
function returnRequest() {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port: RETURN_PORT }, () => socket.end("GET /return HTTP/1.1\r\n\r\n"));
    socket.setTimeout(2000, () => socket.destroy());
    socket.on("data", () => {});
    socket.on("error", () => setTimeout(resolve, 20));
    socket.on("close", resolve);
  });
}

// Closes the window while return requests keep arriving, so that the window
// work they ask for meets the window's end and the event loop's.
async function closeWindowWhileReturning() {
  let closed = false;
  const requests = (async () => {
    while (!closed) await returnRequest();
  })();
  await new Promise((resolve, reject) => execFile(...closeWindowArgs, (error) => (error ? reject(error) : resolve())));
  await sleep(1500);
  closed = true;
  await requests;
}

// The process listening on a loopback port, by its id.
function listenerPid(port) {
  const line = execFileSync("ss", ["-H", "-ltnp", `sport = :${port}`], { encoding: "utf8" });
  const pid = /pid=(\d+)/.exec(line);
  return pid ? Number(pid[1]) : null;
}

const ways = [
  { name: "the window is closed", end: closeWindow },
  { name: "the window is closed while return requests arrive", end: closeWindowWhileReturning },
  {
    name: "the desktop session asks it to terminate",
    end: (app) => app.pids().forEach((pid) => process.kill(pid, "SIGTERM")),
  },
  {
    name: "the console asks the process service to exit",
    // The app may be gone before the driver has the script's answer.
    end: (app) => app.execute(`window.__orvane.invoke("process.exit", { code: 0 });`).catch(() => {}),
  },
  {
    name: "the console asks the process service to restart",
    end: (app) => app.execute(`window.__orvane.invoke("process.restart", {});`).catch(() => {}),
    // The new instance takes the old one's place (the same process, executed
    // again): the old program has ended when the driver has lost it. The new
    // one is known by its return listener, and closed as a person would close
    // it (stopped if it will not).
    async ended(app, pids) {
      const deadline = Date.now() + 20000;
      for (;;) {
        const lost = await app.title().then(() => false, () => true);
        if (lost) break;
        assert.ok(Date.now() < deadline, "the old program ended");
        await sleep(100);
      }
      while (!(await portAnswers(RETURN_PORT)) && Date.now() < deadline) await sleep(100);
      const pid = listenerPid(RETURN_PORT);
      try {
        assert.ok(pid, "the new instance started and listens on the return port");
        assert.ok(pids.includes(pid), "in the same process");
        closeWindow();
        await waitUntilClosed(RETURN_PORT, 15000);
        await app.waitForExit(pids, 15000);
      } finally {
        if (pid && listenerPid(RETURN_PORT) === pid) process.kill(pid, "SIGKILL");
      }
    },
  },
];

describe("quitting", () => {
  let browser;

  before(() => {
    requireKeyring();
    browser = makeFakeBrowser();
  });
  after(() => browser?.remove());

  ways.forEach((way, index) => {
    it(`keeps ${WRITES} of ${WRITES} writes sent just before ${way.name}`, async () => {
      const prefix = `e2e-quit-${index}-`;
      // A session-sized value, so that the writes are still under way at the end.
      const value = "q".repeat(2048);
      const app = await openApp(browser);
      try {
        const pids = app.pids();
        assert.ok(pids.length > 0, "the app is running");
        await app.execute(
          `const [prefix, value, count] = arguments;
           for (let i = 0; i < count; i++) window.__orvane.invoke("secure_set", { key: prefix + i, value: value + i });`,
          prefix,
          value,
          WRITES,
        );
        await way.end(app);
        if (way.ended) await way.ended(app, pids);
        else await app.waitForExit(pids, 15000);
      } finally {
        await app.quit();
      }
      const stored = (await keyringAccounts()).filter((a) => a.startsWith(prefix));
      assert.equal(stored.length, WRITES, `${stored.length} of ${WRITES} writes stored`);
      for (const i of [0, WRITES - 1]) assert.equal(await keyringLookup(prefix + i), value + i);
      for (let i = 0; i < WRITES; i++) await keyringClear(prefix + i);
    });
  });
});
