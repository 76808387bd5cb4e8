// The secure storage commands of the real app, called through the console's
// bridge and checked against the Secret Service with secret-tool.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { makeFakeBrowser } from "./fake-browser.mjs";
import { sleep } from "./harness.mjs";
import {
  CALLBACK_PORT,
  keyringAccounts,
  keyringLookup,
  keyringSearch,
  requireKeyring,
  waitUntilClosed,
} from "./service.mjs";
import { openApp } from "./steps.mjs";

const EMPTY_KEY_READ = "Could not access the system keychain: Attribute user is invalid: cannot be empty";
const EMPTY_KEY_WRITE = "Could not write to the system keychain: Attribute user is invalid: cannot be empty";

describe("secure storage through the bridge", () => {
  let browser;
  let app;

  before(async () => {
    requireKeyring();
    browser = makeFakeBrowser();
    app = await openApp(browser);
  });
  after(async () => {
    await app?.quit();
    browser?.remove();
  });

  it("stores non-ASCII text that secret-tool reads back byte for byte", async () => {
    const key = "e2e-storage-unicode";
    const value = "Grüße, 東京 — 🔑 \"quoted\" \\ back\nslash";
    assert.deepEqual(await app.invoke("secure_set", { key, value }), { ok: true, value: null });
    assert.deepEqual(await app.invoke("secure_get", { key }), { ok: true, value });
    assert.equal(await keyringLookup(key), value);
    // Written again, the key holds one item with the new value.
    assert.deepEqual(await app.invoke("secure_set", { key, value: "second" }), { ok: true, value: null });
    assert.equal((await keyringSearch(key)).length, 1);
    assert.deepEqual(await app.invoke("secure_get", { key }), { ok: true, value: "second" });
    await app.invoke("secure_delete", { key });
  });

  it("answers null for a key never written, and for a key deleted twice", async () => {
    assert.deepEqual(await app.invoke("secure_get", { key: "e2e-storage-never-written" }), { ok: true, value: null });
    const key = "e2e-storage-deleted";
    await app.invoke("secure_set", { key, value: "v" });
    for (let round = 1; round <= 2; round++) {
      assert.deepEqual(await app.invoke("secure_delete", { key }), { ok: true, value: null }, `delete ${round}`);
    }
    assert.deepEqual(await app.invoke("secure_get", { key }), { ok: true, value: null });
    assert.equal(await keyringLookup(key), null);
  });

  it("refuses an empty key with the keychain texts", async () => {
    const cases = [
      ["secure_get", { key: "" }, EMPTY_KEY_READ],
      ["secure_delete", { key: "" }, EMPTY_KEY_READ],
      ["secure_set", { key: "", value: "v" }, EMPTY_KEY_WRITE],
    ];
    for (const [name, args, error] of cases) {
      assert.deepEqual(await app.invoke(name, args), { ok: false, error }, name);
    }
    assert.equal(await keyringLookup(""), null);
  });

  it("writes nothing when secure_set has no value", async () => {
    const key = "e2e-storage-no-value";
    const answer = await app.invoke("secure_set", { key });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /value/);
    assert.deepEqual(await keyringSearch(key), []);
  });

  it("runs storage commands in the order the page sent them", async () => {
    // The console saves and clears its session without waiting for either, so
    // the store must see them in the order sent: 100 keys set then deleted and
    // 100 others deleted then set, all sent at once, as a sign-out right after
    // a sign-in sends them.
    const pairs = 100;
    const value = "session ".repeat(64);
    const outcomes = await app.session.executeAsync(
      `const [pairs, value, done] = arguments;
       const invoke = (name, args) => window.__orvane.invoke(name, args);
       const calls = [];
       for (let i = 0; i < pairs; i++) {
         calls.push(invoke("secure_set", { key: "e2e-order-cleared-" + i, value }));
         calls.push(invoke("secure_delete", { key: "e2e-order-cleared-" + i }));
         calls.push(invoke("secure_delete", { key: "e2e-order-kept-" + i }));
         calls.push(invoke("secure_set", { key: "e2e-order-kept-" + i, value: value + i }));
       }
       Promise.allSettled(calls).then((all) => done(all.filter((o) => o.status !== "fulfilled").map((o) => String(o.reason))));`,
      pairs,
      value,
    );
    assert.deepEqual(outcomes, [], "every call succeeds");
    const accounts = await keyringAccounts();
    const cleared = accounts.filter((a) => a.startsWith("e2e-order-cleared-"));
    const kept = accounts.filter((a) => a.startsWith("e2e-order-kept-")).sort();
    assert.equal(cleared.length, 0, `${cleared.length} of ${pairs} deleted keys are still stored`);
    assert.deepEqual(kept, Array.from({ length: pairs }, (_, i) => `e2e-order-kept-${i}`).sort(), "one item per kept key");
    for (const i of [0, 57, pairs - 1]) assert.equal(await keyringLookup(`e2e-order-kept-${i}`), value + i);
    for (let i = 0; i < pairs; i++) await app.invoke("secure_delete", { key: `e2e-order-kept-${i}` });
  });

  it("answers storage calls while a sign-in waits for its browser", async () => {
    await waitUntilClosed(CALLBACK_PORT);
    browser.setMode("log");
    browser.clear();
    const state = "storage-test-state";
    // Started and not awaited: the sign-in waits on the callback port.
    await app.execute(`
      window.__e2eSignIn = null;
      window.__orvane.invoke("login_with_clerk_browser", { request: arguments[0] }).then(
        (value) => { window.__e2eSignIn = { ok: true, value }; },
        (error) => { window.__e2eSignIn = { ok: false, error }; });`,
      { signInUrl: "http://127.0.0.1:8787/desktop-auth?flow=sign-in", expectedState: state },
    );
    const deadline = Date.now() + 10000;
    while (browser.opened().length === 0 && Date.now() < deadline) await sleep(50);
    assert.equal(browser.opened().length, 1, "the browser was opened");

    await app.invoke("secure_set", { key: "e2e-storage-during-sign-in", value: "busy" });
    const started = Date.now();
    const answer = await app.session.executeAsync(`
      const done = arguments[1];
      const limit = setTimeout(() => done({ timedOut: true }), 5000);
      window.__orvane.invoke("secure_get", { key: arguments[0] }).then(
        (value) => { clearTimeout(limit); done({ value }); },
        (error) => { clearTimeout(limit); done({ error }); });`,
      "e2e-storage-during-sign-in",
    );
    assert.deepEqual(answer, { value: "busy" }, `secure_get after ${Date.now() - started} ms`);
    assert.equal(await app.execute("return window.__e2eSignIn;"), null, "the sign-in is still waiting");

    // The browser comes back: the sign-in ends with the code.
    const callback = await fetch(`http://127.0.0.1:${CALLBACK_PORT}/callback?state=${state}&code=done`);
    assert.equal(callback.status, 200);
    await app.waitFor("return window.__e2eSignIn;", "the sign-in to end");
    assert.deepEqual(await app.execute("return window.__e2eSignIn;"), { ok: true, value: { code: "done" } });
    await app.invoke("secure_delete", { key: "e2e-storage-during-sign-in" });
  });
});
