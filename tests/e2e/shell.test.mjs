// The desktop shell as the console sees it: the window, the embedded console,
// the command bridge and the permission table.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { startApp } from "./harness.mjs";

describe("desktop shell", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.quit();
  });

  it("opens one 920x700 window titled for the product", async () => {
    assert.equal(await app.title(), "Orvane Business Console");
    const rect = await app.windowRect();
    assert.equal(rect.width, 920);
    assert.equal(rect.height, 700);
  });

  it("cannot be made smaller than 440x500", async () => {
    const resize = async (width, height) => {
      await app.session.command("POST", "/window/rect", { width, height });
      const { width: w, height: h } = await app.windowRect();
      return [w, h];
    };
    assert.deepEqual(await resize(600, 640), [600, 640]); // resizing works at all
    assert.deepEqual(await resize(300, 300), [440, 500]);
    await app.session.command("POST", "/window/rect", { width: 920, height: 700 });
  });

  it("renders the console into #root", async () => {
    const children = await app.waitFor(
      "const root = document.getElementById('root'); return root && root.children.length;",
      "the console to render",
    );
    assert.ok(children > 0);
    await app.screenshot("shell-console");
  });

  it("answers bridge calls with the exact texts", async () => {
    const cases = [
      ["secure_gett", { key: "k" }, "Command secure_gett not found"],
      ["Secure_get", { key: "k" }, "Command Secure_get not found"],
      [
        "secure_set",
        { key: "orvane-e2e-no-value" },
        "invalid args `value` for command `secure_set`: command secure_set missing required key value",
      ],
      ["window.set_size", { width: 100, height: 100 }, "Command window.set_size not allowed by ACL"],
      ["window.set_focus", {}, "Command window.set_focus not allowed by ACL"],
      // Not implemented by the shell, refused all the same: the table comes first.
      ["window.set_fullscreen", { fullscreen: true }, "Command window.set_fullscreen not allowed by ACL"],
      ["window.center", {}, "Command window.center not allowed by ACL"],
      ["window.start_dragging", {}, "Command window.start_dragging not allowed by ACL"],
      ["open_url", { url: "mailto:x@y" }, "Only secure web links can be opened from the app."],
    ];
    for (const [name, args, error] of cases) {
      assert.deepEqual(await app.invoke(name, args), { ok: false, error }, name);
    }
    // The rejected secure_set wrote nothing.
    assert.deepEqual(await app.invoke("secure_get", { key: "orvane-e2e-no-value" }), { ok: true, value: null });
  });

  it("lets the console query its version and its window, not change it", async () => {
    assert.deepEqual(await app.invoke("app.version", {}), { ok: true, value: "0.2.7" });
    const size = await app.invoke("window.inner_size", {});
    assert.deepEqual(size, { ok: true, value: { width: 920, height: 700 } });
  });

  it("serves the entry page with its policy for any unknown path", async () => {
    const answer = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      Promise.all([fetch('/no/such/page'), fetch(document.querySelector('script[type=module]').src)])
        .then(async ([page, script]) => done({
          status: page.status,
          type: page.headers.get('content-type'),
          csp: page.headers.get('content-security-policy'),
          body: await page.text(),
          script: await script.text(),
        }), (e) => done({ error: String(e) }));`);
    assert.equal(answer.error, undefined, answer.error);
    assert.equal(answer.status, 200);
    assert.match(answer.type, /^text\/html/);
    assert.match(answer.body, /<div id="root"><\/div>/);
    const hash = createHash("sha256").update(answer.script, "utf8").digest("base64");
    assert.ok(answer.csp.startsWith("default-src 'self' "), answer.csp);
    assert.ok(answer.csp.includes(`script-src 'self' 'unsafe-inline' 'sha256-${hash}'`), answer.csp);
    assert.ok(answer.csp.includes("frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'self'"));
  });

  it("keeps the window on the console when the page tries to leave", async () => {
    await app.execute("window.location.href = 'https://example.com/';");
    await new Promise((resolve) => setTimeout(resolve, 500));
    const href = await app.execute("return window.location.href;");
    assert.ok(href.startsWith("orvane://localhost/"), href);
  });

  // The system's network monitor sees a network when there is a default
  // route. Only inside the tests' private network namespace (loopback alone,
  // no default route) may the test add one and take it away again.
  it("tells the page when the network comes and goes", async (t) => {
    const ip = (...args) => execFileSync("ip", args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    if (ip("route", "show", "default").trim() !== "") return t.skip("this network has a default route of its own");
    await app.execute(
      `window.__networkSeen = [];
       const channel = window.__orvane.channel((payload) => window.__networkSeen.push(payload));
       return window.__orvane.invoke("event.listen", { event: "network-changed", handler: channel });`,
    );
    const seen = (count) =>
      app.waitFor(`return window.__networkSeen.length >= ${count} && window.__networkSeen;`, `${count} network events`, 10000);
    try {
      ip("route", "add", "default", "dev", "lo");
    } catch (error) {
      return t.skip(`no default route can be added here: ${error.stderr || error.message}`);
    }
    try {
      assert.deepEqual(await seen(1), [{ available: true }]);
    } finally {
      ip("route", "del", "default", "dev", "lo");
    }
    assert.deepEqual(await seen(2), [{ available: true }, { available: false }]);
  });

  it("survives a 10 MB payload and garbage on the channel", async () => {
    const big = "x".repeat(10 * 1024 * 1024);
    assert.deepEqual(await app.invoke("open_url", { url: big }), {
      ok: false,
      error: (await app.invoke("open_url", { url: "x" })).error,
    });
    const raw = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.orvane.postMessage('{not json').then(done, (e) => done('rejected ' + e));`);
    assert.match(raw, /The bridge could not read this call/);
    assert.deepEqual(await app.invoke("app.version", {}), { ok: true, value: "0.2.7" });
  });

  it("answers calls nested 128, 129 and 100,000 deep on the channel, and goes on", async () => {
    const tooDeep = "The bridge could not read this call: JSON value nested too deeply (more than 128 levels).";
    const cases = [
      // Read, then refused by the command's argument check: no browser opens.
      [128, { ok: false, error: "invalid args `url` for command `open_url`: invalid type: sequence, expected a string" }],
      [129, { ok: false, error: tooDeep }],
      [100000, { ok: false, error: tooDeep }],
    ];
    for (const [depth, expected] of cases) {
      // The call object, its arguments, then arrays down to the bottom of "url".
      const reply = await app.session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const inner = arguments[0] - 2;
         const text = '{"name":"open_url","args":{"url":' + "[".repeat(inner) + "]".repeat(inner) + "}}";
         window.webkit.messageHandlers.orvane.postMessage(text).then(done, (e) => done("rejected " + e));`,
        depth,
      );
      assert.deepEqual(JSON.parse(reply), expected, `depth ${depth}`);
    }
    assert.deepEqual(await app.invoke("app.version", {}), { ok: true, value: "0.2.7" });
  });
});
