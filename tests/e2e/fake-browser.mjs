// A scripted default web browser for the end-to-end tests. It behaves like a
// real one where the app can tell: started for a link, it stays running until
// the test ends; a link opened while it runs goes to the running browser, and
// the program started for it exits at once.
//
//   const browser = makeFakeBrowser();        // a temp dir with the browser set up
//   await startApp({ env: browser.env });      // the app's launcher now starts this browser
//   browser.setMode("sign-in", { email: "demo@orvane.test" });
//   browser.opened();                          // every URL the app opened, in order
//   browser.events();                          // what the browser did, as records
//   browser.setDelay(8000);                    // the browser takes 8 s to start
//   browser.pid();                             // the running browser's process id, or null
//   await browser.quit();                      // the user quits the browser
//   browser.remove();                          // quits it too, and removes the directory
//
// Set-up, the freedesktop way: XDG_DATA_HOME/applications holds
// test-browser.desktop, the handler of http and https, named default in
// XDG_CONFIG_HOME/mimeapps.list. The handler is a small sh script that logs the
// URL and the flags of its open descriptors, then becomes this file run by
// node, which notes the descriptors the handler inherited (any but 0, 1 and 2
// that is not close-on-exec; event "handler"). That process hands the URL to
// the browser already running (a Unix socket in the directory; event
// "handed-over") or, when there is none, becomes the browser (event
// "started"). With a delay set (setDelay), the handler first waits that long,
// as a browser does that takes its time to start; the app does not wait for
// it. The browser quits on SIGTERM, and by itself once the test process that
// made it has gone.
//
// What the browser does with a URL is read from files in its directory when
// the URL arrives, so a test can change it while the browser and the app run:
//   mode "log"       only log the URL (a browser that does nothing)
//   mode "sign-in"   for the service's /desktop-auth page: load it, submit its form
//                    the way "Continue" does with the chosen e-mail address, and
//                    follow the redirect to the app's loopback callback
//   mode "callback"  request http://127.0.0.1:{port}/callback?state={state}&code={code}
//                    straight away, with port and state taken from the opened URL
// Other URLs are only logged in every mode.
//
// Class's authorisation page (the service's /class/oauth/authorize) is answered,
// whatever the mode, the way browser.setClassConsent({ business, decision })
// last said: choose that business, press Allow or Deny, and land on the page the
// service sends the browser to. Without a consent set the page is only logged,
// as if the person had not decided yet; answerClassConsent(url, …) decides later.
import { appendFileSync, chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { connect, createServer } from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { alive, registerDefaultApp, removeFolder } from "./desktop-apps.mjs";

const self = fileURLToPath(import.meta.url);

export function makeFakeBrowser() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-e2e-browser."));
  const data = path.join(dir, "data");
  const config = path.join(dir, "config");
  const script = path.join(dir, "test-browser");
  const quote = (s) => `'${s.replaceAll("'", "'\\''")}'`;
  writeFileSync(
    script,
    `#!/bin/sh
printf '%s\\n' "$1" >>${quote(path.join(dir, "opened.log"))}
sleep "$(cat ${quote(path.join(dir, "delay"))} 2>/dev/null || echo 0)"
grep -H '^flags' /proc/$$/fdinfo/* >${quote(path.join(dir, "fds."))}$$ 2>/dev/null
exec ${quote(process.execPath)} ${quote(self)} ${quote(dir)} "$1" >>${quote(path.join(dir, "browser.out"))} 2>&1 </dev/null
`,
  );
  chmodSync(script, 0o755);
  registerDefaultApp({ data, config }, { id: "test-browser", name: "Test Browser", script, schemes: ["https", "http"] });
  writeFileSync(path.join(dir, "opened.log"), "");
  writeFileSync(path.join(dir, "events.log"), "");
  const pidFile = path.join(dir, "browser.pid");
  const runningPid = () => {
    try {
      const pid = Number(readFileSync(pidFile, "utf8"));
      return pid && alive(pid) ? pid : null;
    } catch {
      return null;
    }
  };
  const browser = {
    dir,
    env: {
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: config,
      XDG_CURRENT_DESKTOP: "X-Generic",
      BROWSER: "",
      FAKE_BROWSER_OWNER: String(process.pid),
    },
    setMode(mode, { email = "demo@orvane.test", code = "e2e-code" } = {}) {
      writeFileSync(path.join(dir, "mode"), mode);
      writeFileSync(path.join(dir, "email"), email);
      writeFileSync(path.join(dir, "code"), code);
    },
    // How long the browser takes to start: its handler waits that long before
    // it goes on (seconds, fractions allowed, in the file).
    setDelay(ms) {
      writeFileSync(path.join(dir, "delay"), String(ms / 1000));
    },
    opened: () => lines(path.join(dir, "opened.log")),
    events: () => lines(path.join(dir, "events.log")).map((line) => JSON.parse(line)),
    // Waits until the app has opened URL (it does not wait for the browser).
    async waitForOpened(url, timeoutMs = 10000) {
      const deadline = Date.now() + timeoutMs;
      while (!browser.opened().includes(url) && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return browser.opened();
    },
    // Waits for the browser to note STEP (the browser runs in the background).
    async waitForEvent(step, timeoutMs = 10000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = browser.events().filter((e) => e.step === step);
        if (found.length || Date.now() > deadline) return found;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    setClassConsent(consent) {
      const file = path.join(dir, "consent.json");
      if (consent) writeFileSync(file, JSON.stringify({ decision: "allow", ...consent }));
      else rmSync(file, { force: true });
    },
    output: () => readFileSync(path.join(dir, "browser.out"), "utf8"),
    clear() {
      writeFileSync(path.join(dir, "opened.log"), "");
      writeFileSync(path.join(dir, "events.log"), "");
    },
    // The running browser's process id, or null when none runs.
    pid: runningPid,
    // The user quits the browser; resolves once it has gone.
    async quit() {
      const pid = runningPid();
      if (pid === null) return;
      process.kill(pid, "SIGTERM");
      const deadline = Date.now() + 5000;
      while (alive(pid) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
      if (alive(pid)) process.kill(pid, "SIGKILL");
    },
    // The test ends: the browser quits and its directory goes.
    remove() {
      const pid = runningPid();
      if (pid !== null) {
        process.kill(pid, "SIGTERM");
        const deadline = Date.now() + 5000;
        while (alive(pid) && Date.now() < deadline) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
        if (alive(pid)) process.kill(pid, "SIGKILL");
      }
      removeFolder(dir);
    },
  };
  browser.setMode("log");
  return browser;
}

function lines(file) {
  try {
    return readFileSync(file, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// ---- the browser itself: node fake-browser.mjs DIR URL ----

function get(url, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () =>
        resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString("utf8") }),
      );
      res.on("error", reject);
    });
    req.setTimeout(30000, () => req.destroy(new Error("timed out")));
    req.on("error", reject);
    req.end(body);
  });
}

function formOf(html) {
  const form = /<form[^>]*method="post"[^>]*action="([^"]*)"[^>]*>([\s\S]*?)<\/form>/i.exec(html);
  if (!form) throw new Error("the page has no form");
  const unescape = (s) =>
    s.replaceAll("&quot;", '"').replaceAll("&#39;", "'").replaceAll("&lt;", "<").replaceAll("&gt;", ">").replaceAll("&amp;", "&");
  const fields = new URLSearchParams();
  for (const input of form[2].matchAll(/<input type="hidden" name="([^"]*)" value="([^"]*)">/g)) {
    fields.append(unescape(input[1]), unescape(input[2]));
  }
  return { action: unescape(form[1]), fields };
}

function noter(dir) {
  return (record) => {
    try {
      appendFileSync(path.join(dir, "events.log"), `${JSON.stringify({ t: Date.now(), ...record })}\n`);
    } catch {
      // The test has removed the directory; nobody reads the record any more.
    }
  };
}

const noNote = () => undefined;

// A person on Class's authorisation page: picks one of the businesses it offers,
// presses Allow or Deny, and the browser follows the service's redirect to the
// page where it lands. Answers that page's URL.
export async function answerClassConsent(url, { business, decision = "allow" }, note = noNote) {
  const page = await get(url);
  note({ step: "consent-page", status: page.status });
  if (page.status !== 200) throw new Error(`the authorisation page answered ${page.status}`);
  if (!page.body.includes(`name="businessCode" value="${business}"`)) {
    throw new Error(`the authorisation page offers no business ${business}`);
  }
  const { action, fields } = formOf(page.body);
  fields.set("businessCode", business);
  fields.set("decision", decision);
  const body = fields.toString();
  const answer = await get(new URL(action, url), {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded", "Content-Length": Buffer.byteLength(body) },
    body,
  });
  note({ step: "consent-form", status: answer.status, location: answer.headers.location ?? null });
  if (answer.status !== 303) throw new Error(`the authorisation form answered ${answer.status}`);
  const landing = new URL(answer.headers.location, url).href;
  const landed = await get(landing);
  note({ step: "consent-landed", status: landed.status, url: landing });
  return landing;
}

// What the browser does with one URL, as a tab would.
async function runBrowser(dir, url) {
  const read = (name, fallback) => {
    try {
      return readFileSync(path.join(dir, name), "utf8").trim() || fallback;
    } catch {
      return fallback;
    }
  };
  const note = noter(dir);
  const mode = read("mode", "log");
  const target = new URL(url);
  if (target.pathname === "/class/oauth/authorize") {
    const consent = read("consent.json", "");
    if (consent) await answerClassConsent(url, JSON.parse(consent), note);
    return;
  }
  let callback;
  if (mode === "callback") {
    const port = target.searchParams.get("port");
    callback = `http://127.0.0.1:${port}/callback?${new URLSearchParams({ state: target.searchParams.get("state"), code: read("code", "e2e-code") })}`;
  } else if (mode === "sign-in" && target.pathname === "/desktop-auth") {
    const page = await get(url);
    note({ step: "page", status: page.status });
    if (page.status !== 200) throw new Error(`the sign-in page answered ${page.status}`);
    const { action, fields } = formOf(page.body);
    fields.set("email", read("email", "demo@orvane.test"));
    fields.set("action", "continue");
    const body = fields.toString();
    const answer = await get(new URL(action, url), {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded", "Content-Length": Buffer.byteLength(body) },
      body,
    });
    note({ step: "form", status: answer.status, location: answer.headers.location ?? null });
    if (answer.status !== 303) throw new Error(`the form answered ${answer.status}`);
    callback = new URL(answer.headers.location, url).href;
  } else {
    return;
  }
  // The app's listener reads each connection once, straight after accepting it;
  // a real browser would retry a connection dropped before it was answered.
  for (let attempt = 1; ; attempt++) {
    note({ step: "callback-request", url: callback, attempt });
    try {
      const answer = await get(callback);
      note({ step: "callback-answer", status: answer.status, body: answer.body.length });
      return;
    } catch (error) {
      note({ step: "callback-error", error: error.message, attempt });
      if (attempt >= 5) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

function open(dir, url) {
  const note = noter(dir);
  runBrowser(dir, url).catch((error) => note({ step: "failed", error: error.message }));
}

// Gives URL to the browser already running: "handed", "none" (no socket), or
// "stale" (a socket left by a browser that died).
function handOver(socketPath, url) {
  return new Promise((resolve) => {
    const socket = connect(socketPath);
    socket.once("connect", () => socket.end(`${url}\n`));
    socket.once("close", (hadError) => hadError || resolve("handed"));
    socket.once("error", (error) => resolve(error.code === "ECONNREFUSED" ? "stale" : "none"));
  });
}

// Runs as the browser until SIGTERM or until the test process has gone.
function becomeBrowser(dir, socketPath, url) {
  return new Promise((resolve) => {
    const server = createServer((socket) => {
      let text = "";
      socket.setEncoding("utf8");
      socket.on("data", (chunk) => (text += chunk));
      socket.on("end", () => {
        for (const line of text.split("\n").filter(Boolean)) open(dir, line);
      });
    });
    server.once("error", () => resolve(false)); // another instance got there first
    server.listen(socketPath, () => {
      const pidFile = path.join(dir, "browser.pid");
      writeFileSync(pidFile, String(process.pid));
      noter(dir)({ step: "started", pid: process.pid });
      const owner = Number(process.env.FAKE_BROWSER_OWNER) || null;
      const quit = () => {
        server.close();
        try {
          if (readFileSync(pidFile, "utf8") === String(process.pid)) unlinkSync(pidFile);
        } catch {
          // Already gone with the directory.
        }
        process.exit(0);
      };
      process.on("SIGTERM", quit);
      process.on("SIGINT", quit);
      setInterval(() => {
        if ((owner !== null && !alive(owner)) || !existsSync(dir)) quit();
      }, 500);
      open(dir, url);
      resolve(true);
    });
  });
}

// The descriptors the handler was started with beyond 0, 1 and 2, from the
// flags it listed before it became this process (node marks inherited
// descriptors close-on-exec itself, so it cannot look at its own).
function noteInherited(dir, url) {
  const listing = path.join(dir, `fds.${process.pid}`);
  const inherited = [];
  try {
    for (const [, fd, flags] of readFileSync(listing, "utf8").matchAll(/fdinfo\/(\d+):flags:\s*([0-7]+)/g)) {
      if (Number(fd) > 2 && !(parseInt(flags, 8) & 0o2000000)) inherited.push(Number(fd));
    }
    unlinkSync(listing);
  } catch {
    // No listing: started by hand, not through the handler.
    return;
  }
  noter(dir)({ step: "handler", pid: process.pid, url, inherited });
}

async function main(dir, url) {
  if (!existsSync(dir)) return; // the test ended while this browser was starting
  noteInherited(dir, url);
  const socketPath = path.join(dir, "browser.sock");
  for (let attempt = 0; attempt < 20; attempt++) {
    const outcome = await handOver(socketPath, url);
    if (outcome === "handed") {
      noter(dir)({ step: "handed-over", pid: process.pid });
      return;
    }
    if (outcome === "stale") {
      try {
        unlinkSync(socketPath);
      } catch {
        // Cleared by another starting browser.
      }
    }
    if (await becomeBrowser(dir, socketPath, url)) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error("could neither reach nor become the browser");
}

if (process.argv[1] === self && process.argv.length >= 4) {
  main(process.argv[2], process.argv[3]).catch((error) => {
    noter(process.argv[2])({ step: "failed", error: error.message });
    process.exitCode = 1;
  });
}
