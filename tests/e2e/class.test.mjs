// The Class connection and the business selector, end to end: the real app
// connects Class through the local service's consent page in a scripted
// browser, or with the demo Class account's username and password, lists the
// businesses, disconnects, and goes back to the connect panel when the Class
// connection has expired.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { answerClassConsent } from "./fake-browser.mjs";
import { sleep } from "./harness.mjs";
import { DEMO_EMAIL, SERVICE_URL } from "./service.mjs";
import { endSignedIn, startSignedIn } from "./signed-in.mjs";
import { openApp, readText, signIn, signOut, waitForBanner } from "./steps.mjs";

const PASSWORD_EXPIRED_TEXT = "Your Class password session expired. Connect Class again with username and password.";
const DEMO_BUSINESSES = ["ALP01", "BET02", "CAS03", "DEL04", "EVE05", "FOR06"];

async function typeInto(app, testId, text) {
  const id = await app.find(testId);
  await app.session.command("POST", `/element/${id}/clear`, {});
  if (text) await app.session.command("POST", `/element/${id}/value`, { text });
}

// The business items as the selector shows them: code, pressed, label line.
const businessItems = (app) =>
  app.execute(`
    return [...document.querySelectorAll('[data-testid="business-list"] .business-item[data-code]')].map((item) => ({
      code: item.dataset.code,
      pressed: item.getAttribute("aria-pressed") === "true",
      name: item.querySelector(".business-name").textContent,
      permission: item.querySelector(".business-permission").textContent,
    }));`);

async function chooseMode(app, mode) {
  await app.click(`connect-mode-${mode}`);
  await app.waitFor(
    `return document.querySelector('[data-testid="connect-mode-${mode}"]').getAttribute("aria-selected") === "true";`,
    `the ${mode} mode`,
  );
}

describe("Class connection and business selection", () => {
  let service;
  let browser;
  let app;

  before(async () => {
    ({ service, browser, app } = await startSignedIn());
  });
  after(() => endSignedIn({ service, browser, app }));

  it("connects one business by OAuth: the browser allows it on Class's page and the workspace selects it", async () => {
    await app.find("connect-panel", 20000);
    await app.screenshot("class-connect-panel-oauth");
    browser.clear();
    browser.setClassConsent({ business: "BET02", decision: "allow" });

    await app.click("class-oauth-connect");
    const pressed = Date.now();
    await app.waitFor(
      `const t = document.querySelector('[data-testid="entity-panel-title"]'); return t && t.textContent === "Beta Partners";`,
      "the workspace with Beta Partners selected",
      10000,
    );
    const seconds = (Date.now() - pressed) / 1000;
    assert.ok(seconds < 8, `the workspace took ${seconds} s`);

    const [opened] = browser.opened();
    assert.ok(opened.startsWith(`${SERVICE_URL}/class/oauth/authorize?request=`), opened);
    const landed = browser.events().find((e) => e.step === "consent-landed");
    assert.equal(landed?.url, `${SERVICE_URL}/desktop-class-connected?status=connected&businessCode=BET02`);
    assert.equal(landed?.status, 200);
    // Like a real browser it is still open on the page it landed on.
    assert.notEqual(browser.pid(), null, "the browser quit after the consent page");

    assert.equal(await readText(app, "class-connected"), "Class connected");
    assert.equal(await readText(app, "class-add-business"), "Add another single business");
    assert.equal(await readText(app, "entity-panel-code"), "BET02");
    assert.equal(await readText(app, "business-count"), "1");
    assert.deepEqual(await businessItems(app), [
      { code: "BET02", pressed: true, name: "Beta Partners - BET02", permission: "Read only" },
    ]);
    await app.screenshot("class-oauth-connected");
  });

  it("disconnects: back to the connect panel", async () => {
    await app.click("class-disconnect");
    await app.find("connect-panel", 10000);
    assert.equal(await app.present("workspace"), false);
    assert.equal(await app.present("class-connected"), false);
    await app.screenshot("class-disconnected");
  });

  it("a wrong password shows the service's text and empties the password field", async () => {
    await chooseMode(app, "password");
    await typeInto(app, "class-username", "demo");
    await typeInto(app, "class-password", "not-the-password");
    await app.click("class-password-connect");
    await waitForBanner(app, "Class username or password is incorrect.");
    assert.equal(await app.execute(`return document.querySelector('[data-testid="class-password"]').value;`), "");
    assert.equal(await app.execute(`return document.querySelector('[data-testid="class-username"]').value;`), "demo");
    assert.equal(await readText(app, "class-password-connect"), "Connect all businesses");
    await app.screenshot("class-password-wrong");
  });

  it("connects every business with demo/demo, none selected, and the selector picks them", async () => {
    await typeInto(app, "class-password", "demo");
    await app.click("class-password-connect");
    await app.find("workspace", 20000);
    assert.equal(await app.present("status-banner"), false);
    assert.equal(await readText(app, "business-count"), "6");
    const items = await businessItems(app);
    assert.deepEqual(items.map((i) => i.code), DEMO_BUSINESSES);
    assert.ok(items.every((i) => !i.pressed), "no business is selected");
    assert.deepEqual(
      items.slice(0, 3).map((i) => i.permission),
      ["Update access", "Read only", "No fund access"],
    );
    assert.equal(await readText(app, "entity-panel-title"), "No businesses selected");
    assert.equal(await app.present("class-add-business"), false);
    await app.screenshot("class-password-connected");

    // One business without fund access: its name and the notice.
    await app.execute(`document.querySelector('[data-code="CAS03"]').click();`);
    await app.find("no-fund-access");
    assert.equal(await readText(app, "entity-panel-title"), "Cascade Family Office");

    // A second one, chosen after a search that hides the first: shown in directory order.
    await typeInto(app, "business-search", "holdings alp");
    await app.waitFor(
      `return document.querySelectorAll('[data-testid="business-list"] .business-item[data-code]').length === 1;`,
      "the search to leave one business",
    );
    await app.execute(`document.querySelector('[data-code="ALP01"]').click();`);
    await app.waitFor(
      `return document.querySelector('[data-testid="entity-panel-title"]').textContent === "Multiple businesses selected";`,
      "two businesses selected",
    );
    assert.equal(await app.present("no-fund-access"), false);
    await app.screenshot("class-businesses-selected");

    // "All businesses" stays through the search and selects every business.
    await app.click("business-all");
    await typeInto(app, "business-search", "");
    await app.waitFor(
      `return [...document.querySelectorAll('[data-testid="business-list"] .business-item[data-code]')].every((i) => i.getAttribute("aria-pressed") === "true");`,
      "every business selected",
    );
  });

  it("an expired Class connection brings back the connect panel in password mode at the next request", async () => {
    await service.control("/__test/class/expire", { email: DEMO_EMAIL });
    // The next request of this console: the desktop data load of its next start.
    await app.quit();
    app = await openApp(browser);
    await waitForBanner(app, PASSWORD_EXPIRED_TEXT, 30000);
    await app.find("connect-panel");
    assert.equal(await app.present("workspace"), false);
    assert.equal(
      await app.execute(`return document.querySelector('[data-testid="connect-mode-password"]').getAttribute("aria-selected");`),
      "true",
    );
    await app.find("class-username");
    await app.screenshot("class-expired-password");
  });

  it("a poll still running at sign-out never shows its directory in the next session", async () => {
    // Start an OAuth connect whose page the person leaves open without deciding.
    await chooseMode(app, "oauth");
    browser.clear();
    browser.setClassConsent(null);
    await app.click("class-oauth-connect");
    let authorizeUrl;
    for (const deadline = Date.now() + 10000; !authorizeUrl && Date.now() < deadline; await sleep(50)) {
      authorizeUrl = browser.opened().find((url) => url.startsWith(`${SERVICE_URL}/class/oauth/authorize?`));
    }
    assert.ok(authorizeUrl, `the browser opened ${browser.opened().join(", ")}`);
    await sleep(2500); // the poll is checking

    await signOut(app);
    assert.equal(await signIn(app, browser, { email: "second.user@orvane.test" }), "second.user@orvane.test");
    await app.find("connect-panel", 20000);

    // Now the person allows the first user's request: the first session's poll,
    // were it still running, would find the connection and write it here.
    await answerClassConsent(authorizeUrl, { business: "EVE05" });
    const until = Date.now() + 7000;
    while (Date.now() < until) {
      assert.equal(await app.present("workspace"), false, "the earlier session's directory appeared");
      assert.equal(await app.present("class-connected"), false, "the earlier session's connection appeared");
      await sleep(150);
    }
    await app.screenshot("class-later-session-untouched");

    // The grant did reach the first user: their next session shows it.
    await signOut(app);
    await signIn(app, browser);
    await app.waitFor(
      `const t = document.querySelector('[data-testid="entity-panel-title"]'); return t && t.textContent === "Evergreen Trustees";`,
      "the first user's granted business",
      20000,
    );
  });
});
