// The console's session, end to end: the real app signs in through a scripted
// default browser on the local service's sign-in page, keeps the session in the
// keyring, restores it at the next start, and ends it on sign-out or when the
// service refuses it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { makeFakeBrowser } from "./fake-browser.mjs";
import {
  CALLBACK_PORT,
  DEMO_EMAIL,
  SERVICE_URL,
  keyringLookup,
  portAnswers,
  waitUntilClosed,
  keyringSearch,
  requireKeyring,
  startService,
} from "./service.mjs";
import {
  EXPIRED_TEXT,
  INVITE_TEXT,
  SUPPORT_LINE,
  environmentRows,
  openApp,
  pressSignIn,
  profileEmail,
  signIn,
  signOut,
  signedOutNotice,
} from "./steps.mjs";
import { sleep } from "./harness.mjs";

const waitForKeyring = async (key, wanted, what) => {
  const deadline = Date.now() + 10000;
  let value;
  while (Date.now() < deadline) {
    value = await keyringLookup(key);
    if (wanted(value)) return value;
    await sleep(100);
  }
  assert.fail(`${what}; the keyring holds ${JSON.stringify(value)}`);
};

describe("console session", () => {
  let service;
  let browser;
  let app;

  before(async () => {
    requireKeyring();
    service = await startService();
    browser = makeFakeBrowser();
  });
  after(async () => {
    await app?.quit();
    await service?.stop();
    browser?.remove();
  });

  const restart = async () => {
    await app?.quit();
    app = await openApp(browser);
  };

  it("signs in through the browser and shows the demo user's profile", async () => {
    app = await openApp(browser);
    assert.equal(await app.text("sign-in-button"), "Sign in");
    assert.equal(await signedOutNotice(app), null);
    await app.screenshot("session-signed-out");

    assert.equal(await signIn(app, browser), DEMO_EMAIL);

    // The browser was sent to the service's page with the console's query and the shell's port.
    const [opened] = browser.opened();
    const url = new URL(opened);
    assert.equal(`${url.origin}${url.pathname}`, `${SERVICE_URL}/desktop-auth`);
    assert.deepEqual([...url.searchParams.keys()], ["flow", "state", "code_challenge", "port"]);
    assert.equal(url.searchParams.get("flow"), "sign-in");
    assert.match(url.searchParams.get("state"), /^[A-Za-z0-9_-]{32}$/);
    assert.match(url.searchParams.get("code_challenge"), /^[A-Za-z0-9_-]{43}$/);
    assert.equal(url.searchParams.get("port"), String(CALLBACK_PORT));
    const answered = browser.events().filter((e) => e.step === "callback-answer");
    assert.deepEqual(answered.map((e) => e.status), [200], "the browser got the success page once");

    const rows = new Map(await environmentRows(app));
    assert.match(rows.get("Account"), new RegExp(`^Signed in as ${DEMO_EMAIL} · Last login: .+`));
    assert.equal(rows.get("API"), SERVICE_URL);
    assert.equal(rows.get("Postgres"), `via ${SERVICE_URL}`);

    // The session went to the keyring in its stored form.
    const stored = JSON.parse(await waitForKeyring("auth-session", Boolean, "no session was stored"));
    assert.deepEqual(Object.keys(stored), ["accessToken", "expiresAtEpochMs", "avatarUrl"]);
    assert.ok(stored.accessToken.trim().length > 0);
    assert.ok(stored.expiresAtEpochMs > Date.now());
    // The token is the service's: it reads the demo user's profile.
    const me = await fetch(`${SERVICE_URL}/me`, { headers: { Authorization: `Bearer ${stored.accessToken}` } });
    assert.equal((await me.json()).email, DEMO_EMAIL);
    await app.screenshot("session-signed-in");
  });

  it("restores the stored session at the next start without a click", async () => {
    browser.clear();
    await restart();
    await app.find("signed-in-screen", 20000);
    assert.equal(await profileEmail(app), DEMO_EMAIL);
    assert.deepEqual(browser.opened(), [], "no browser was needed");
    await app.screenshot("session-restored");
  });

  it("signs out: the keyring is emptied and the web site's sign-out page opens", async () => {
    browser.clear();
    await app.click("account-menu-button");
    await app.click("sign-out");
    await app.find("signed-out-screen");
    assert.equal(await app.text("sign-in-button"), "Sign in");
    assert.equal(await signedOutNotice(app), null);
    await waitForKeyring("auth-session", (v) => v === null, "the session is still in the keyring");
    assert.deepEqual(await keyringSearch("auth-session"), []);
    assert.deepEqual(await browser.waitForOpened(`${SERVICE_URL}/desktop-signout`), [`${SERVICE_URL}/desktop-signout`]);

    // And the next start stays signed out.
    await restart();
    await sleep(1500);
    assert.equal(await app.present("signed-in-screen"), false);
    await app.screenshot("session-signed-out-after-sign-out");
  });

  it("Cancel while the console waits for the browser: the signed-out screen, the callback port free, and the next sign-in works", async () => {
    browser.clear();
    await waitUntilClosed(CALLBACK_PORT);
    // A browser that opens the page and goes no further.
    browser.setMode("log");
    await app.click("sign-in-button");
    await app.find("cancel-sign-in");
    assert.equal(await app.text("sign-in-button"), "Signing in...");
    assert.equal(await portAnswers(CALLBACK_PORT), true, "the wait listens on the callback port");
    await app.screenshot("session-signing-in");
    await app.click("cancel-sign-in");
    await app.waitFor(
      `const b = document.querySelector('[data-testid="sign-in-button"]'); return b && b.textContent === "Sign in" && !b.disabled;`,
      "the signed-out screen's Sign in",
    );
    assert.equal(await app.present("cancel-sign-in"), false);
    assert.equal(await signedOutNotice(app), null);
    await waitUntilClosed(CALLBACK_PORT, 3000);
    assert.equal(await signIn(app, browser), DEMO_EMAIL);
    await signOut(app);
  });

  it("ends the session when the first profile request answers 401, and 'Sign in again' works", async () => {
    await service.control("/__test/faults", { method: "GET", path: "/me", preset: "unauthorized", count: 1 });
    browser.clear();
    await pressSignIn(app, browser);
    await app.waitFor(
      `const n = document.querySelector('[data-testid="signed-out-notice"]'); return n && n.textContent;`,
      "the signed-out notice",
      30000,
    );
    assert.equal(await signedOutNotice(app), EXPIRED_TEXT);
    assert.equal(await app.text("sign-in-button"), "Sign in again");
    assert.equal(await app.present("support-contact"), false);
    assert.equal(await app.present("signed-in-screen"), false);
    await waitForKeyring("auth-session", (v) => v === null, "the refused session stayed in the keyring");
    const opened = await browser.waitForOpened(`${SERVICE_URL}/desktop-signout`);
    assert.ok(opened.includes(`${SERVICE_URL}/desktop-signout`), opened.join("\n"));
    await app.screenshot("session-expired");

    // The fault was for one request: signing in again succeeds.
    assert.equal(await signIn(app, browser), DEMO_EMAIL);
    assert.equal(await signedOutNotice(app), null);
  });

  // Two ways the service turns the user away as not (or no longer) invited.
  const inviteDenials = [
    {
      name: "at the sign-in page, for a user who is not approved",
      async act() {
        await service.control("/__test/users/approval", { email: DEMO_EMAIL, approved: false });
        await pressSignIn(app, browser);
      },
    },
    {
      name: "at the next start, for a user whose approval was withdrawn",
      async act() {
        await signIn(app, browser);
        await waitForKeyring("auth-session", Boolean, "no session was stored");
        await service.control("/__test/users/approval", { email: DEMO_EMAIL, approved: false });
        await restart();
      },
    },
  ];
  for (const [index, denial] of inviteDenials.entries()) {
    it(`shows the invite text and the support-contact line when access is denied ${denial.name}`, async () => {
      // Start each case signed out, with an approved user.
      if (await app.present("signed-in-screen")) {
        await app.click("account-menu-button");
        await app.click("sign-out");
      }
      await app.find("signed-out-screen");
      await service.reset();
      browser.clear();

      await denial.act();
      await app.find("support-contact", 30000);
      assert.equal(await signedOutNotice(app), INVITE_TEXT);
      assert.equal((await app.text("support-contact")).replace(/\s+/g, " "), SUPPORT_LINE);
      assert.equal(await app.text("sign-in-button"), "Sign in");
      assert.equal(await app.present("signed-in-screen"), false);
      await waitForKeyring("auth-session", (v) => v === null, "a session is in the keyring");
      await app.screenshot(`session-invite-denied-${index + 1}`);
    });
  }
});
