// Debian's Chromium as the default web browser, registered the freedesktop way
// (a .desktop entry named default for http and https in mimeapps.list), run
// headless with a fresh profile. The app starts it like any browser; the test
// reaches its pages over the DevTools protocol, as a person would use its
// window.
//
//   const chromium = makeChromiumBrowser();   // null when Chromium is not installed
//   const app = await startApp({ env: chromium.env });
//   const page = await chromium.page((url) => url.pathname === "/desktop-auth");
//   chromium.pid();                           // the running browser process, or null
//   chromium.opened();                        // every link the app handed to the browser
//   await chromium.openInRunningBrowser(url); // a new tab, as a desktop Chromium opens a later link
//   await chromium.remove();                  // quit it and remove its directory
import { accessSync, chmodSync, constants, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium as playwright } from "playwright-core";
import { alive, registerDefaultApp, removeFolder } from "./desktop-apps.mjs";
import { freePort, sleep } from "./harness.mjs";

export const CHROMIUM = "/usr/bin/chromium";

// The flags a machine without network access and without a display needs.
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The processes whose command line names DIR: the browser with its profile
// there, and helpers such as its crash handler with its database there.
// Chromium rewrites its command line into one text with spaces.
function processesUsing(dir) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const command = ` ${readFileSync(`/proc/${entry}/cmdline`, "utf8").replaceAll("\0", " ")} `;
      if (command.includes(dir) && alive(Number(entry))) found.push({ pid: Number(entry), command });
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

// The browser process (not its helpers) running with PROFILE.
function browserPid(profile) {
  const browser = processesUsing(profile).find(
    ({ command }) => command.includes(` --user-data-dir=${profile} `) && !command.includes(" --type="),
  );
  return browser ? browser.pid : null;
}

export async function makeChromiumBrowser() {
  try {
    accessSync(CHROMIUM, constants.X_OK);
  } catch {
    return null;
  }
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-e2e-chromium."));
  const data = path.join(dir, "data");
  const config = path.join(dir, "config");
  const profile = path.join(dir, "profile");
  mkdirSync(profile);
  const debuggingPort = await freePort();
  // The entry starts a small script that notes the link and then becomes
  // Chromium, as Debian's own /usr/bin/chromium is a script that becomes it.
  const openedLog = path.join(dir, "opened.log");
  const script = path.join(dir, "test-chromium");
  writeFileSync(openedLog, "");
  writeFileSync(
    script,
    `#!/bin/sh
printf '%s\\n' "$1" >>'${openedLog}'
exec ${CHROMIUM} ${FLAGS.join(" ")} --user-data-dir='${profile}' --remote-debugging-port=${debuggingPort} "$1"
`,
  );
  chmodSync(script, 0o755);
  registerDefaultApp(
    { data, config },
    { id: "test-chromium", name: "Chromium (headless, test profile)", script, schemes: ["https", "http"], mimeTypes: ["text/html"] },
  );
  let connection = null;
  const connect = async (deadline) => {
    while (!connection) {
      try {
        connection = await playwright.connectOverCDP(`http://127.0.0.1:${debuggingPort}`);
      } catch (error) {
        if (Date.now() > deadline) throw new Error(`Chromium's DevTools did not answer: ${error.message}`);
        await sleep(100);
      }
    }
  };
  const chromium = {
    dir,
    env: {
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: config,
      XDG_CURRENT_DESKTOP: "X-Generic",
      BROWSER: "",
    },
    pid: () => {
      const pid = browserPid(profile);
      return pid !== null && alive(pid) ? pid : null;
    },
    // Every link the app handed to the browser's entry, in order.
    opened: () => readFileSync(openedLog, "utf8").split("\n").filter(Boolean),
    // Waits until the app has handed COUNT links to the browser's entry.
    async waitForOpened(count, timeoutMs = 10000) {
      const deadline = Date.now() + timeoutMs;
      while (chromium.opened().length < count && Date.now() < deadline) await sleep(50);
      return chromium.opened();
    },
    // Opens URL in a new tab of the running browser. A desktop Chromium does
    // that itself with a link it is started for while it runs; headless
    // Chromium cannot (it finds its profile in use and exits with status 21),
    // so the test carries the link over.
    async openInRunningBrowser(url, timeoutMs = 30000) {
      await connect(Date.now() + timeoutMs);
      const tab = await connection.contexts()[0].newPage();
      await tab.goto(url);
      return tab;
    },
    // The first tab whose URL satisfies MATCHES, once the browser shows one.
    async page(matches, timeoutMs = 30000) {
      const deadline = Date.now() + timeoutMs;
      await connect(deadline);
      for (;;) {
        for (const context of connection.contexts()) {
          for (const page of context.pages()) {
            if (page.url() && matches(new URL(page.url()))) return page;
          }
        }
        if (Date.now() > deadline) {
          const urls = connection.contexts().flatMap((c) => c.pages().map((p) => p.url()));
          throw new Error(`no tab matched; open: ${urls.join(", ") || "none"}`);
        }
        await sleep(100);
      }
    },
    // The test ends: the browser quits, its helpers end, and its directory goes.
    async remove() {
      await connection?.close().catch(() => {});
      const pid = chromium.pid();
      if (pid !== null) process.kill(pid, "SIGTERM");
      const deadline = Date.now() + 10000;
      while (processesUsing(dir).length && Date.now() < deadline) await sleep(50);
      for (const helper of processesUsing(dir)) process.kill(helper.pid, "SIGKILL");
      removeFolder(dir);
    },
  };
  return chromium;
}
