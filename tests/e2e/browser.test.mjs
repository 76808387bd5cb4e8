// A default browser that stays open, as real ones do: the sign-in completes
// while it runs, it inherits none of the app's descriptors, and once the app
// has quit the app's ports are free although the browser still runs. First
// with the scripted browser, then with Debian's Chromium (headless) registered
// as the default browser.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { createServer } from "node:net";
import { after, before, beforeEach, describe, it } from "node:test";
import { makeChromiumBrowser } from "./chromium-browser.mjs";
import { makeFakeBrowser } from "./fake-browser.mjs";
import {
  CALLBACK_PORT,
  DEMO_EMAIL,
  RETURN_ACK,
  RETURN_PORT,
  exchange,
  keyringClear,
  portAnswers,
  requireKeyring,
  startService,
} from "./service.mjs";
import { openApp, profileEmail, signIn } from "./steps.mjs";

// Who listens on PORT: the socket as ss(8) shows it and every task (thread)
// holding it, so that a failure names the process that kept the port.
function listenersOf(port) {
  let line;
  try {
    line = execFileSync("ss", ["-Hltne", `sport = :${port}`], { encoding: "utf8" }).trim();
  } catch (error) {
    return `(ss failed: ${error.message})`;
  }
  const inode = /ino:(\d+)/.exec(line)?.[1];
  const holders = [];
  if (inode) {
    for (const pid of readdirSync("/proc").filter((e) => /^\d+$/.test(e))) {
      let tasks = [];
      try {
        tasks = readdirSync(`/proc/${pid}/task`);
      } catch {
        continue;
      }
      for (const tid of tasks) {
        let fds = [];
        try {
          fds = readdirSync(`/proc/${pid}/task/${tid}/fd`);
        } catch {
          continue;
        }
        if (fds.some((fd) => {
          try {
            return readlinkSync(`/proc/${pid}/task/${tid}/fd/${fd}`) === `socket:[${inode}]`;
          } catch {
            return false;
          }
        })) {
          let status = "";
          try {
            status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8").split("\n").slice(0, 3).join(" ");
          } catch {}
          holders.push(`pid ${pid} task ${tid}: ${status}`);
          break;
        }
      }
    }
  }
  return `${line || "nobody"}; held by ${holders.join("; ") || "no task found"}`;
}

// Nothing answers on PORT and it can be bound at once, as the app's next start needs.
async function assertPortFree(port, holder) {
  assert.equal(await portAnswers(port), false, `port ${port} still answers while ${holder} runs: ${listenersOf(port)}`);
  const server = createServer();
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  }).catch((error) => assert.fail(`port ${port} cannot be bound while ${holder} runs: ${error.message}`));
  await new Promise((resolve) => server.close(resolve));
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe("a browser that stays open", () => {
  let service;

  // Every case starts signed out and leaves no session behind.
  before(async () => {
    requireKeyring();
    service = await startService();
  });
  beforeEach(() => keyringClear("auth-session"));
  after(async () => {
    await service?.stop();
    await keyringClear("auth-session");
  });

  it("the scripted browser: signs in while it runs, inherits only the standard streams, keeps no port of the app", async (t) => {
    const browser = makeFakeBrowser();
    let app;
    try {
      app = await openApp(browser);
      const pressed = Date.now();
      assert.equal(await signIn(app, browser), DEMO_EMAIL);
      t.diagnostic(`sign-in, press to profile shown: ${Date.now() - pressed} ms`);

      const pid = browser.pid();
      assert.ok(pid, "the browser is still running after the sign-in");
      const events = browser.events();
      const steps = events.map((e) => e.step);
      assert.deepEqual(events.filter((e) => e.step === "started").map((e) => e.pid), [pid], "one browser, the one still running");
      assert.ok(steps.indexOf("started") < steps.indexOf("callback-answer"), steps.join(", "));
      assert.deepEqual(events.filter((e) => e.step === "callback-answer").map((e) => e.status), [200]);
      const handlers = events.filter((e) => e.step === "handler");
      assert.ok(handlers.length >= 1);
      for (const handler of handlers) assert.deepEqual(handler.inherited, [], "descriptors beyond 0, 1 and 2 reached the browser");

      const quitting = Date.now();
      await app.quit();
      app = null;
      t.diagnostic(`the app took ${Date.now() - quitting} ms to quit`);
      assert.ok(alive(pid), "the browser outlives the app");
      await assertPortFree(RETURN_PORT, "the browser");
      await assertPortFree(CALLBACK_PORT, "the browser");
    } finally {
      await app?.quit();
      browser.remove();
    }
  });

  it("Debian's Chromium as the default browser: signs in, and after the app quits its ports are free while Chromium runs, for a second start and sign-in", async (t) => {
    const chromium = await makeChromiumBrowser();
    if (!chromium) return t.skip("no /usr/bin/chromium (scripts/install-deps.sh installs it)");
    let app;
    try {
      app = await openApp(chromium);
      const pressed = Date.now();
      await app.click("sign-in-button");
      const page = await chromium.page((url) => url.pathname === "/desktop-auth");
      await page.fill("#email", DEMO_EMAIL);
      await page.click("button[value=continue]");
      await app.find("signed-in-screen", 30000);
      t.diagnostic(`sign-in with Chromium, press to signed-in screen (Chromium's start and the form included): ${Date.now() - pressed} ms`);
      assert.equal(await profileEmail(app), DEMO_EMAIL);
      // The tab shows the app's success page, served from the callback port.
      await page.waitForURL((url) => url.port === String(CALLBACK_PORT), { timeout: 10000 });
      assert.equal(await page.title(), "Return to Orvane Desktop");

      const pid = chromium.pid();
      assert.ok(pid, `Chromium is running: ${execFileSync("ps", ["-eo", "pid,ppid,args"], { encoding: "utf8" }).split("\n").filter((l) => l.includes("chromium")).join("\n")}`);
      await app.quit();
      app = null;
      assert.ok(alive(pid), "Chromium outlives the app");
      await assertPortFree(RETURN_PORT, "Chromium");
      await assertPortFree(CALLBACK_PORT, "Chromium");
      assert.equal(chromium.pid(), pid, "Chromium still runs after the ports were checked");

      // What the user does next, Chromium still open: start the app again and
      // sign in again. The new start holds the return port (the app itself
      // answers there, so it was not warned that the port is taken), and the
      // second sign-in binds the callback port and completes.
      await keyringClear("auth-session");
      app = await openApp(chromium);
      assert.equal((await exchange(RETURN_PORT, "GET /return HTTP/1.1\r\n\r\n")).toString("latin1"), RETURN_ACK);
      const links = chromium.opened().length;
      await app.click("sign-in-button");
      const [link] = (await chromium.waitForOpened(links + 1)).slice(links);
      assert.ok(link, "the second sign-in handed its link to the browser");
      assert.equal(new URL(link).searchParams.get("port"), String(CALLBACK_PORT));
      const second = await chromium.openInRunningBrowser(link);
      await second.fill("#email", DEMO_EMAIL);
      await second.click("button[value=continue]");
      await app.find("signed-in-screen", 30000);
      assert.equal(await profileEmail(app), DEMO_EMAIL);
      await second.waitForURL((url) => url.port === String(CALLBACK_PORT), { timeout: 10000 });
      assert.equal(await second.title(), "Return to Orvane Desktop");
      assert.equal(chromium.pid(), pid, "the first Chromium still runs");
    } finally {
      await app?.quit();
      await chromium.remove();
    }
  });
});
