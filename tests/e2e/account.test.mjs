// Account management, end to end: the real app against the local service, the
// deletion confirmed or cancelled in the shell's native warning box (answered
// by keyboard through the X server), the account page and the access-request
// mail opened through the system's handlers.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { addFakeMail } from "./fake-mail.mjs";
import { sleep } from "./harness.mjs";
import { waitForDialog, windowsTitled } from "./native-dialog.mjs";
import { DEMO_EMAIL, SERVICE_URL, keyringLookup } from "./service.mjs";
import { endSignedIn, startSignedIn } from "./signed-in.mjs";
import { INVITE_TEXT, UNREACHABLE_TEXT, pressSignIn, signIn, signedOutNotice } from "./steps.mjs";

const DIALOG_TITLE = "Delete Orvane account/data";
const QUESTION = "Are you sure? This will permanently delete all your Orvane data and account.";
const DELETED_NOTICE =
  "Your Orvane account and data were deleted. Your Clerk login was kept — you can delete it later from Manage account if needed.";
const NOT_AUTHORIZED = "This request could not be authorized. Try again. If it continues, sign out and sign in again.";
const RECENT_SIGN_IN = "Recent sign-in is required to delete this account. Sign in again to continue.";
const SUPPORT_MAIL = "mailto:support@orvane.test?subject=Orvane%20access%20request";

describe("account management", () => {
  let service;
  let browser;
  let mail;
  let app;

  before(async () => {
    ({ service, browser, app } = await startSignedIn({ prepare: ({ browser }) => void (mail = addFakeMail(browser)) }));
  });
  after(() => endSignedIn({ service, browser, app }));

  // The DELETE /me requests the service has answered so far.
  const deletions = () => service.output().split("\n").filter((line) => / DELETE \/me /.test(line));
  const bannerText = () =>
    app.execute(`const b = document.querySelector('[data-testid="status-banner"]'); return b && b.textContent;`);
  const deleteItem = () =>
    app.execute(`const i = document.querySelector('[data-testid="delete-account"]'); return i && { text: i.textContent, disabled: i.disabled };`);
  const menuOpen = () => app.present("account-menu");
  const waitForBanner = (text, timeoutMs) =>
    app.waitFor(
      `const b = document.querySelector('[data-testid="status-banner"]'); return b && b.textContent === ${JSON.stringify(text)};`,
      `the banner "${text}"`,
      timeoutMs,
    );

  // Opens the menu (when closed), presses the deletion item and waits for the box.
  async function askToDelete() {
    if (!(await menuOpen())) await app.click("account-menu-button");
    await app.click("delete-account");
    return waitForDialog(DIALOG_TITLE);
  }

  // GTK puts Cancel first, with the focus: Tab moves to Delete, Return presses it.
  async function confirmDeletion() {
    const box = await askToDelete();
    await box.press("Tab", "Return");
    await box.gone();
  }

  async function stillSignedIn() {
    assert.equal(await app.present("signed-in-screen"), true);
    assert.ok(await keyringLookup("auth-session"), "the session left the keyring");
  }

  it("shows a box of the main window; Escape and Return both answer Cancel: no request, the menu stays open", async () => {
    const box = await askToDelete();
    assert.equal(await box.owner(), (await windowsTitled("Orvane Business Console"))[0], "the box belongs to the main window");
    assert.match(await box.windowType(), /_NET_WM_WINDOW_TYPE_DIALOG/);
    await app.screenshot("account-delete-dialog");

    await box.press("Escape");
    await box.gone();
    // Cancel has the focus: Return answers it too.
    const again = await askToDelete();
    await again.press("Return");
    await again.gone();
    await sleep(500);
    assert.deepEqual(deletions(), [], "no deletion was sent");
    assert.equal(await menuOpen(), true, "the menu stays open after a cancel");
    assert.equal(await bannerText(), null);
    await stillSignedIn();
    await app.click("account-menu-button");
  });

  it("Manage account closes the menu and opens the account page in the browser", async () => {
    browser.clear();
    await app.click("account-menu-button");
    await app.click("manage-account");
    assert.equal(await menuOpen(), false);
    const opened = await browser.waitForOpened(`${SERVICE_URL}/desktop-account`);
    assert.deepEqual(opened, [`${SERVICE_URL}/desktop-account`]);
    assert.equal(await bannerText(), null);
  });

  // Each refusal of the deletion keeps the session and shows its text.
  const refusals = [
    ["a 403 asking for a recent sign-in", { status: 403, body: { error: RECENT_SIGN_IN } }, RECENT_SIGN_IN],
    ["a bare 401", { preset: "unauthorized" }, NOT_AUTHORIZED],
    ["an invite denial", { preset: "invite_only" }, INVITE_TEXT],
    ["a 500 with an HTML body", { preset: "server_error_html" }, "Request failed with 500"],
    ["an answer that is not JSON", { status: 502, bodyText: "upstream connect error", contentType: "text/plain" }, "Request failed with 502"],
  ];
  for (const [name, fault, text] of refusals) {
    it(`${name} shows "${text}" in the banner and keeps the session`, async () => {
      await service.control("/__test/faults", { method: "DELETE", path: "/me", count: 1, ...fault });
      const before = deletions().length;
      await confirmDeletion();
      await waitForBanner(text);
      assert.equal(deletions().length, before + 1);
      await stillSignedIn();
      assert.equal(await menuOpen(), false, "the menu closed when the deletion was confirmed");
      await app.click("account-menu-button");
      assert.deepEqual(await deleteItem(), { text: "Delete Orvane account/data", disabled: false });
      await app.click("account-menu-button");
    });
  }

  it("a slow service leaves the console usable; the item is disabled only while the request lives", async () => {
    await service.control("/__test/delays", { method: "DELETE", path: "/me", delayMs: 8000, count: 1 });
    await service.control("/__test/faults", { method: "DELETE", path: "/me", count: 1, status: 403, body: { error: RECENT_SIGN_IN } });
    await confirmDeletion();
    await app.click("account-menu-button");
    assert.deepEqual(await deleteItem(), { text: "Deleting Orvane account/data…", disabled: true });
    await app.screenshot("account-deleting");
    // Pressing it again does nothing: no second box.
    await app.click("delete-account");
    await sleep(800);
    assert.deepEqual(await windowsTitled(DIALOG_TITLE), []);

    // The rest of the console works meanwhile.
    browser.clear();
    await app.click("manage-account");
    await browser.waitForOpened(`${SERVICE_URL}/desktop-account`);
    await app.click("environment-button");
    await app.find("environment-panel");
    await app.click("environment-button");

    await waitForBanner(RECENT_SIGN_IN, 30000);
    await app.click("account-menu-button");
    assert.deepEqual(await deleteItem(), { text: "Delete Orvane account/data", disabled: false });
    assert.equal(deletions().length, refusals.length + 1, "one request for the one confirmation");
    await stillSignedIn();
  });

  it("Delete removes the account at the service, signs out and shows the notice", async () => {
    const { accessToken } = JSON.parse(await keyringLookup("auth-session"));
    browser.clear();
    await confirmDeletion();
    await app.find("signed-out-screen", 20000);
    assert.equal(await signedOutNotice(app), DELETED_NOTICE);
    assert.equal(await app.text("sign-in-button"), "Sign in");
    assert.equal(await app.present("support-contact"), false);
    assert.deepEqual(await browser.waitForOpened(`${SERVICE_URL}/desktop-signout`), [`${SERVICE_URL}/desktop-signout`]);
    const deadline = Date.now() + 10000;
    while ((await keyringLookup("auth-session")) !== null && Date.now() < deadline) await sleep(100);
    assert.equal(await keyringLookup("auth-session"), null);
    await app.screenshot("account-deleted-notice");

    // The account and its sessions are gone at the service.
    const me = await fetch(`${SERVICE_URL}/me`, { headers: { Authorization: `Bearer ${accessToken}` } });
    assert.equal(me.status, 401);
  });

  it("the support line's address opens the access-request mail in the mail program", async () => {
    await service.control("/__test/users/approval", { email: DEMO_EMAIL, approved: false });
    await pressSignIn(app, browser);
    await app.find("support-contact", 30000);
    assert.equal(await signedOutNotice(app), INVITE_TEXT);
    await app.execute(`document.querySelector('[data-testid="support-contact"] a').scrollIntoView();`);
    const link = await app.session.command("POST", "/element", { using: "css selector", value: '[data-testid="support-contact"] a' });
    await app.session.command("POST", `/element/${Object.values(link)[0]}/click`, {});
    assert.deepEqual(await mail.waitForOpened(SUPPORT_MAIL), [SUPPORT_MAIL]);
    assert.equal(await app.present("signed-out-screen"), true, "the console did not navigate");
    assert.ok(!browser.opened().some((url) => url.startsWith("mailto:")), "no mail link went to the browser");
  });

  it("a service that never answers: the item stays disabled until the request dies, then the session is kept", async () => {
    await service.reset();
    assert.equal(await signIn(app, browser), DEMO_EMAIL);
    await service.control("/__test/delays", { method: "DELETE", path: "/me", delayMs: 120000, count: 1 });
    await confirmDeletion();
    await sleep(2000);
    await app.click("account-menu-button");
    assert.deepEqual(await deleteItem(), { text: "Deleting Orvane account/data…", disabled: true });
    await app.click("environment-button");
    await app.find("environment-panel");
    await app.click("environment-button");

    // The service goes away with the request in its hands: our words, not the transport's.
    await service.kill();
    const text = await app.waitFor(
      `const b = document.querySelector('[data-testid="status-banner"]'); return b && b.textContent;`,
      "the failure in the banner",
    );
    assert.equal(text, UNREACHABLE_TEXT);
    assert.deepEqual(await deleteItem(), { text: "Delete Orvane account/data", disabled: false });
    await stillSignedIn();
    await app.screenshot("account-delete-service-gone");
  });
});
