// Sign-in benchmark (run through bench/signin/run.sh).
//
// App: N sign-ins of the real app as the demo user, each through the scripted
// browser on the local service's sign-in page. The browser stays open, as a
// real one does: started for the first sign-in, it takes every later page.
// For each one:
//   pressed   the "Sign in" button is pressed in the console
//   callback  the browser sends its request to the loopback callback port
//   handed    the console issues the code exchange, which it does as soon as
//             login_with_clerk_browser has resolved in the page
//   shown     the signed-in screen shows the profile's e-mail (the page opens
//             the account menu itself the moment the signed-in screen appears)
// "poll" = handed - callback: the shell noticing the request (it polls its
// listener every 150 ms) and passing the code through the bridge; "rest" =
// shown - handed: exchange, profile load and rendering; "sign-in" = shown -
// pressed, what the user waits for (target: under 2 s).
//
// Baseline: the same HTTP exchange without the app, from node: a callback
// request to a loopback listener that answers at once, then the code exchange,
// then GET /me and GET /api/class/connection together.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { makeFakeBrowser } from "../../tests/e2e/fake-browser.mjs";
import { startApp } from "../../tests/e2e/harness.mjs";
import { CALLBACK_PORT, DEMO_EMAIL, SERVICE_URL, startService, waitUntilClosed } from "../../tests/e2e/service.mjs";

const argv = process.argv.slice(2);
const runs = Number(argv[argv.indexOf("--runs") + 1] || 0) || 7;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;

// Installed in the page before each sign-in; resolves with the page's times.
const ARM = `
  const done = arguments[0];
  const marks = { pressed: null, handed: null, shown: null };
  document.addEventListener("click", (event) => {
    if (marks.pressed === null && event.target.closest('[data-testid="sign-in-button"]')) {
      marks.pressed = performance.timeOrigin + performance.now();
    }
  }, { capture: true });
  if (!window.__benchFetch) {
    window.__benchFetch = window.fetch;
    window.fetch = (input, init) => {
      const url = String(input && input.url ? input.url : input);
      if (url.endsWith("/auth/bridge/exchange") && window.__benchMarks && window.__benchMarks.handed === null) {
        window.__benchMarks.handed = performance.timeOrigin + performance.now();
      }
      return window.__benchFetch.call(window, input, init);
    };
  }
  window.__benchMarks = marks;
  let opened = false;
  const watch = () => {
    if (!opened && document.querySelector('[data-testid="signed-in-screen"]')) {
      document.querySelector('[data-testid="account-menu-button"]').click();
      opened = true;
    }
    const email = document.querySelector('[data-testid="account-menu-email"]');
    if (email && email.textContent.trim()) {
      marks.shown = performance.timeOrigin + performance.now();
      marks.email = email.textContent.trim();
      return;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
  done(true);`;

async function signOut(app) {
  if (!(await app.present("signed-in-screen"))) return;
  if (!(await app.present("account-menu"))) await app.click("account-menu-button");
  await app.click("sign-out");
  await app.find("signed-out-screen");
}

async function appRuns(service, browser) {
  const app = await startApp({ env: browser.env });
  const results = [];
  try {
    await app.find("signed-out-screen");
    // One sign-in first, untimed, so the page's code paths are warm.
    for (let i = 0; i <= runs; i++) {
      await signOut(app);
      await waitUntilClosed(CALLBACK_PORT);
      browser.clear();
      browser.setMode("sign-in", { email: DEMO_EMAIL });
      await app.session.executeAsync(ARM);
      await app.click("sign-in-button");
      await app.waitFor("return window.__benchMarks.shown !== null;", "the profile on the signed-in screen", 30000);
      const marks = await app.execute("return window.__benchMarks;");
      const [callback] = await browser.waitForEvent("callback-request");
      if (!callback || marks.handed === null || marks.pressed === null) {
        throw new Error(`incomplete marks: ${JSON.stringify({ marks, events: browser.events() })}`);
      }
      if (marks.email !== DEMO_EMAIL) throw new Error(`the menu showed ${marks.email}`);
      if (browser.pid() === null) throw new Error("the browser is no longer running");
      const row = {
        poll: marks.handed - callback.t,
        rest: marks.shown - marks.handed,
        total: marks.shown - callback.t,
        signIn: marks.shown - marks.pressed,
      };
      if (i > 0) {
        results.push(row);
        console.log(`app run ${i}: sign-in ${ms(row.signIn)}; callback to profile ${ms(row.total)} (poll ${ms(row.poll)}, rest ${ms(row.rest)})`);
      }
    }
    const avatar = await app.execute(`
      const img = document.querySelector('.account-avatar-image');
      return img ? { src: img.src, complete: img.complete, width: img.naturalWidth } : null;`);
    if (avatar && avatar.width === 0) console.log(`note: the avatar picture did not load: ${JSON.stringify(avatar)}`);
  } finally {
    await app.quit();
  }
  return results;
}

const b64url = (buf) => buf.toString("base64url");

async function baselineRuns() {
  const listener = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", Connection: "close" });
    res.end("<!DOCTYPE html><title>ok</title>");
  });
  await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
  const port = listener.address().port;
  const results = [];
  try {
    for (let i = 0; i <= runs; i++) {
      // Untimed: get a code from the sign-in page, as the browser does.
      const verifier = b64url(randomBytes(48));
      const challenge = b64url(createHash("sha256").update(verifier).digest());
      const state = b64url(randomBytes(24));
      const form = new URLSearchParams({ flow: "sign-in", state, code_challenge: challenge, port: String(port), email: DEMO_EMAIL, action: "continue" });
      const page = await fetch(`${SERVICE_URL}/desktop-auth`, { method: "POST", body: form, redirect: "manual" });
      const callbackUrl = page.headers.get("location");
      const code = new URL(callbackUrl).searchParams.get("code");

      const start = performance.now();
      await (await fetch(callbackUrl)).text();
      const exchange = await fetch(`${SERVICE_URL}/auth/bridge/exchange`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ code, code_verifier: verifier }),
      });
      const { access_token: token } = await exchange.json();
      const headers = { Authorization: `Bearer ${token}` };
      const [me] = await Promise.all([
        fetch(`${SERVICE_URL}/me`, { headers }).then((r) => r.json()),
        fetch(`${SERVICE_URL}/api/class/connection`, { headers }).then((r) => r.json()),
      ]);
      const total = performance.now() - start;
      if (me.email !== DEMO_EMAIL) throw new Error(`baseline profile: ${JSON.stringify(me)}`);
      if (i > 0) results.push(total);
    }
  } finally {
    listener.close();
  }
  return results;
}

const service = await startService();
const browser = makeFakeBrowser();
try {
  console.log(`sign-in benchmark: ${runs} timed sign-ins of the app (after one warm-up), then ${runs} baseline exchanges`);
  const app = await appRuns(service, browser);
  const base = await baselineRuns();
  const total = median(app.map((r) => r.total));
  const poll = median(app.map((r) => r.poll));
  const rest = median(app.map((r) => r.rest));
  const signIn = median(app.map((r) => r.signIn));
  const baseline = median(base);
  console.log("");
  console.log(`app: "Sign in" pressed -> profile shown, browser staying open: median ${ms(signIn)} (max ${ms(Math.max(...app.map((r) => r.signIn)))}); target < 2000 ms: ${(signIn / 2000).toFixed(2)} of the target`);
  console.log(`app: callback request -> profile shown, median ${ms(total)} (min ${ms(Math.min(...app.map((r) => r.total)))}, max ${ms(Math.max(...app.map((r) => r.total)))})`);
  console.log(`  callback request -> code handed to the console (shell poll + bridge): median ${ms(poll)} (${((100 * poll) / total).toFixed(0)}% of the median total)`);
  console.log(`  code handed -> profile shown (exchange, profile load, render): median ${ms(rest)}`);
  console.log(`baseline (node, no app): callback + exchange + profile, median ${ms(baseline)}`);
  console.log(`ratio app/baseline: ${(total / baseline).toFixed(1)}x`);
} finally {
  await service.stop();
  browser.remove();
}
