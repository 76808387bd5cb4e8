// A scripted default web browser for the end-to-end tests.
//
//   const browser = makeFakeBrowser();        // a temp dir with the browser set up
//   await startApp({ env: browser.env });      // xdg-open now runs this script
//   browser.setMode("sign-in", { email: "demo@orvane.test" });
//   browser.opened();                          // every URL the app opened, in order
//   browser.events();                          // what the browser did, as records
//   browser.setDelay(8000);                    // the opener takes 8 s to return
//   browser.remove();
//
// Set-up, the freedesktop way (as apps/desktop/shell/tests/bridge/fake-browser-env.sh
// does): XDG_DATA_HOME/applications holds test-browser.desktop, the handler of
// http and https, named default in XDG_CONFIG_HOME/mimeapps.list. The handler is
// a small sh script that logs the URL, starts this file with node in the
// background and exits 0, at once or after the delay set with setDelay (a
// browser whose launcher returns only once its window is up; xdg-open waits for
// it, and the app waits for xdg-open before it serves its callback port).
//
// What the browser does with a URL is read from files in its directory when it
// runs, so a test can change it while the app keeps running:
//   mode "log"       only log the URL (a browser that does nothing)
//   mode "sign-in"   for the service's /desktop-auth page: load it, submit its form
//                    the way "Continue" does with the chosen e-mail address, and
//                    follow the redirect to the app's loopback callback
//   mode "callback"  request http://127.0.0.1:{port}/callback?state={state}&code={code}
//                    straight away, with port and state taken from the opened URL
// Other URLs are only logged in every mode.
import { appendFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const self = fileURLToPath(import.meta.url);

export function makeFakeBrowser() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "orvane-e2e-browser."));
  const data = path.join(dir, "data");
  const config = path.join(dir, "config");
  mkdirSync(path.join(data, "applications"), { recursive: true });
  mkdirSync(config, { recursive: true });
  const script = path.join(dir, "test-browser");
  const quote = (s) => `'${s.replaceAll("'", "'\\''")}'`;
  writeFileSync(
    script,
    `#!/bin/sh
printf '%s\\n' "$1" >>${quote(path.join(dir, "opened.log"))}
${quote(process.execPath)} ${quote(self)} ${quote(dir)} "$1" >>${quote(path.join(dir, "browser.out"))} 2>&1 </dev/null &
sleep "$(cat ${quote(path.join(dir, "delay"))} 2>/dev/null || echo 0)"
exit 0
`,
  );
  chmodSync(script, 0o755);
  writeFileSync(
    path.join(data, "applications", "test-browser.desktop"),
    `[Desktop Entry]
Type=Application
Name=Test Browser
Exec=${script} %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;
NoDisplay=true
`,
  );
  writeFileSync(
    path.join(config, "mimeapps.list"),
    `[Default Applications]
x-scheme-handler/https=test-browser.desktop
x-scheme-handler/http=test-browser.desktop
`,
  );
  writeFileSync(path.join(dir, "opened.log"), "");
  writeFileSync(path.join(dir, "events.log"), "");
  const browser = {
    dir,
    env: {
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: config,
      XDG_CURRENT_DESKTOP: "X-Generic",
      BROWSER: "",
    },
    setMode(mode, { email = "demo@orvane.test", code = "e2e-code" } = {}) {
      writeFileSync(path.join(dir, "mode"), mode);
      writeFileSync(path.join(dir, "email"), email);
      writeFileSync(path.join(dir, "code"), code);
    },
    // Seconds (fractions allowed) the opener takes before it returns.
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
    output: () => readFileSync(path.join(dir, "browser.out"), "utf8"),
    clear() {
      writeFileSync(path.join(dir, "opened.log"), "");
      writeFileSync(path.join(dir, "events.log"), "");
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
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

async function runBrowser(dir, url) {
  const read = (name, fallback) => {
    try {
      return readFileSync(path.join(dir, name), "utf8").trim() || fallback;
    } catch {
      return fallback;
    }
  };
  const note = (record) => appendFileSync(path.join(dir, "events.log"), `${JSON.stringify({ t: Date.now(), ...record })}\n`);
  const mode = read("mode", "log");
  const target = new URL(url);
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

if (process.argv[1] === self && process.argv.length >= 4) {
  runBrowser(process.argv[2], process.argv[3]).catch((error) => {
    appendFileSync(path.join(process.argv[2], "events.log"), `${JSON.stringify({ t: Date.now(), step: "failed", error: error.message })}\n`);
    process.exitCode = 1;
  });
}
