// The browser bridge of the real app: the sign-in command against a scripted
// default browser, outbound links, and the return listener on port 8977.
import assert from "node:assert/strict";
import { connect } from "node:net";
import { after, before, describe, it } from "node:test";
import { makeFakeBrowser } from "./fake-browser.mjs";
import { freePort, sleep } from "./harness.mjs";
import { CALLBACK_PORT, RETURN_PORT, waitUntilClosed } from "./service.mjs";
import { openApp } from "./steps.mjs";

const SECURE_LINKS_ONLY = "Only secure web links can be opened from the app.";
const RETURN_ACK = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

// Sends raw bytes to a loopback port and collects everything until it closes.
function exchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = connect({ host: "127.0.0.1", port }, () => socket.end(bytes));
    socket.setTimeout(5000, () => socket.destroy(new Error("no answer within 5 s")));
    socket.on("data", (c) => chunks.push(c));
    socket.on("error", reject);
    socket.on("close", () => resolve(Buffer.concat(chunks)));
  });
}

async function openedSoon(browser, count) {
  const deadline = Date.now() + 5000;
  while (browser.opened().length < count && Date.now() < deadline) await sleep(50);
  return browser.opened();
}

describe("browser bridge", () => {
  let browser;
  let app;

  before(async () => {
    browser = makeFakeBrowser();
    app = await openApp(browser);
  });
  after(async () => {
    await app?.quit();
    browser?.remove();
  });

  it("signs in: the browser gets the page with the port, requests the callback, and the code comes back", async (t) => {
    const customPort = await freePort();
    const code = "code with spaces+plus/é";
    const cases = [
      { name: "no redirectPort", port: CALLBACK_PORT, request: {} },
      { name: "redirectPort null", port: CALLBACK_PORT, request: { redirectPort: null } },
      { name: "a chosen redirectPort", port: customPort, request: { redirectPort: customPort } },
    ];
    for (const { name, port, request } of cases) {
      await t.test(name, async () => {
        await waitUntilClosed(port);
        browser.clear();
        browser.setMode("callback", { code });
        const state = `state-${port}-${Date.now()}`;
        const answer = await app.invoke("login_with_clerk_browser", {
          request: { signInUrl: ` https://example.com/desktop-auth?flow=sign-in&state=${state} `, expectedState: state, ...request },
        });
        assert.deepEqual(answer, { ok: true, value: { code } });
        assert.deepEqual(browser.opened(), [`https://example.com/desktop-auth?flow=sign-in&state=${state}&port=${port}`]);
        const answers = await browser.waitForEvent("callback-answer");
        assert.deepEqual(answers.map((e) => e.status), [200]);
      });
    }
  });

  it("keeps the callback port for a few seconds after a success: a new sign-in cannot bind it", async () => {
    await waitUntilClosed(CALLBACK_PORT);
    browser.clear();
    browser.setMode("callback", { code: "first" });
    const request = { signInUrl: "https://example.com/desktop-auth?state=keep-alive", expectedState: "keep-alive" };
    assert.deepEqual(await app.invoke("login_with_clerk_browser", { request }), { ok: true, value: { code: "first" } });
    // A repeated request from the browser still gets the success page.
    const again = await fetch(`http://127.0.0.1:${CALLBACK_PORT}/callback?state=other`);
    assert.equal(again.status, 200);
    const second = await app.invoke("login_with_clerk_browser", { request });
    assert.equal(second.ok, false);
    assert.match(second.error, /^Could not bind callback listener on port 8976: .+/);
    assert.equal(browser.opened().length, 1, "no browser for the refused sign-in");
    // The window closes by itself.
    await waitUntilClosed(CALLBACK_PORT, 8000);
  });

  it("opens only secure links, normalised, in the default browser", async () => {
    browser.clear();
    browser.setMode("log");
    const cases = [
      ["mailto:x@y", { ok: false, error: SECURE_LINKS_ONLY }, null],
      ["http://example.com/", { ok: false, error: SECURE_LINKS_ONLY }, null],
      ["  HTTPS://Example.COM/a  ", { ok: true, value: null }, "https://example.com/a"],
      ["http://LOCALHOST:8787/x?y=1", { ok: true, value: null }, "http://localhost:8787/x?y=1"],
    ];
    const expected = [];
    for (const [url, answer, opened] of cases) {
      assert.deepEqual(await app.invoke("open_url", { url }), answer, url);
      if (opened) expected.push(opened);
      assert.deepEqual(await openedSoon(browser, expected.length), expected, url);
    }
    const invalid = await app.invoke("open_url", { url: "   " });
    assert.equal(invalid.ok, false);
    assert.match(invalid.error, /^Invalid URL: .+/);
  });

  it("answers app.version at once while two launches wait on a slow browser", async () => {
    // A browser whose launcher takes 8 s to return, twice: neither launch may
    // hold up a call that needs no peer.
    browser.clear();
    browser.setMode("log");
    browser.setDelay(8000);
    try {
      await app.execute(`
        window.__e2eOpens = [];
        for (const url of ["https://example.com/slow-1", "https://example.com/slow-2"]) {
          const at = window.__e2eOpens.length;
          window.__e2eOpens.push(null);
          window.__orvane.invoke("open_url", { url }).then(
            () => { window.__e2eOpens[at] = "ok"; },
            (error) => { window.__e2eOpens[at] = String(error); });
        }`);
      // Both launchers are running (and sleeping) before the question is asked.
      assert.equal((await openedSoon(browser, 2)).length, 2);
      const answer = await app.session.executeAsync(`
        const done = arguments[0];
        const t0 = performance.now();
        window.__orvane.invoke("app.version", {}).then(
          (version) => done({ version, ms: performance.now() - t0, opens: [...window.__e2eOpens] }),
          (error) => done({ error: String(error) }));`);
      assert.equal(answer.version, "0.2.7");
      // 50 ms is the target (bench/bridge-latency); the bound here only has to
      // tell "at once" from "after a launch" on a loaded machine.
      assert.ok(answer.ms < 1000, `app.version took ${Math.round(answer.ms)} ms`);
      assert.deepEqual(answer.opens, [null, null], "the launches were still waiting");
      await app.waitFor("return window.__e2eOpens.every(Boolean);", "the slow launches to end", 30000);
      assert.deepEqual(await app.execute("return window.__e2eOpens;"), ["ok", "ok"]);
    } finally {
      browser.setDelay(0);
    }
  });

  it("answers the return request with exactly 46 bytes, and nothing else", async () => {
    const cases = [
      ["GET /return HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", RETURN_ACK],
      ["GET /return?from=success-page HTTP/1.1\r\n\r\n", RETURN_ACK],
      ["GET /return\r\n", RETURN_ACK],
      ["get /return HTTP/1.1\r\n\r\n", ""],
      ["POST /return HTTP/1.1\r\n\r\n", ""],
      ["GET /returned HTTP/1.1\r\n\r\n", ""],
      ["GET / HTTP/1.1\r\n\r\n", ""],
    ];
    for (const [request, expected] of cases) {
      const answer = await exchange(RETURN_PORT, request);
      assert.equal(answer.toString("latin1"), expected, JSON.stringify(request));
    }
    assert.equal((await exchange(RETURN_PORT, cases[0][0])).length, 46);
    // The page is still there and answering after the window was brought forward.
    assert.equal(await app.title(), "Orvane Business Console");
  });
});
