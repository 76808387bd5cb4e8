// Failures a person can see and leave, end to end: the real app against the
// local service while that service fails a request, holds one back, stops in
// the middle of the work, or is not there when the app starts. The console
// says what happened in its own words, offers Retry, never shows the
// transport's text, and comes back by itself when the service does.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { endSignedIn, startSignedIn } from "./signed-in.mjs";
import { DEMO_EMAIL } from "./service.mjs";
import {
  ESCAPE,
  SPACE,
  UNREACHABLE_TEXT,
  openApp,
  pressKey,
  profileEmail,
  readText,
  selectOnly,
  toggleBusiness,
  waitForBanner,
  waitForCount,
} from "./steps.mjs";

// What WebKit's fetch, libcurl and the system say when a connection fails.
const TRANSPORT_PHRASES = ["Load failed", "Failed to fetch", "NetworkError", "Failed to connect", "Couldn't connect", "Could not connect", "Connection refused", "Could not resolve"];

// The transport's own words anywhere in the window's text.
const transportTextShown = (app) =>
  app.execute(`const [phrases] = arguments; return phrases.filter((phrase) => document.body.textContent.includes(phrase));`, TRANSPORT_PHRASES);

// The keys of rows of the table, from the n-th on.
const rowKeys = (app, from = 0) =>
  app.execute(`return [...document.querySelectorAll('tr[data-entity-key]')].slice(${from}, ${from} + 2).map((tr) => tr.dataset.entityKey);`);

// Focuses a row and presses Space on it, as a person opening it by keyboard.
async function openRow(app, key) {
  await app.execute(`document.querySelector('tr[data-entity-key="${key}"]').focus();`);
  await pressKey(app, SPACE);
}

const formShown = (app, timeoutMs) =>
  app.waitFor(`return !!document.querySelector('.entity-modal input[data-path]');`, "the details form", timeoutMs);

describe("an unreachable or slow service", () => {
  let service;
  let browser;
  let app;

  before(async () => {
    ({ service, browser, app } = await startSignedIn({ classConnected: true }));
    await selectOnly(app, ["DEL04"]);
    await waitForCount(app, "5000 entities", 30000);
  });
  after(() => endSignedIn({ service, browser, app }));

  it("a record whose load fails: the panel opens at once, says why, and Retry loads it once the fault has cleared", async () => {
    const [key] = await rowKeys(app);
    const fundId = key.split(":")[1];
    await service.control("/__test/faults", {
      method: "GET",
      path: `/api/class/businesses/DEL04/funds/${fundId}`,
      status: 500,
      body: { error: "Something went wrong on the Orvane service." },
      count: 1,
    });
    await openRow(app, key);
    assert.equal(await app.present("entity-details"), true, "the panel opens with the press");
    await app.waitFor(
      `const e = document.querySelector('[data-testid="entity-details-error"]'); return e && e.textContent === "Something went wrong on the Orvane service.";`,
      "the failure in the panel",
    );
    const ways = await app.execute(`return [...document.querySelectorAll('.entity-modal [role=alert] button')].map((b) => b.textContent);`);
    assert.deepEqual(ways, ["Retry", "Close"]);
    await app.screenshot("failures-details-500");
    await app.click("entity-details-error-retry");
    await formShown(app);
    assert.equal(await app.present("entity-details-error"), false);
    await app.click("entity-details-close");
  });

  it("a record held back by the service does not hold up the next: it opens at once", async (t) => {
    // Rows not opened before: their records are not in hand.
    const [first, second] = await rowKeys(app, 2);
    await service.control("/__test/delays", { method: "GET", path: `/api/class/businesses/DEL04/funds/${first.split(":")[1]}`, delayMs: 60000, count: 1 });
    await openRow(app, first);
    await app.waitFor(
      `const l = document.querySelector('[data-testid="entity-details-loading"]'); return l && l.textContent === "Loading entity details...";`,
      "the panel, loading",
    );
    // Nothing of the record opened before shows meanwhile.
    assert.equal(await app.present("entity-details-subtitle"), false);
    await app.screenshot("failures-details-loading");
    await pressKey(app, ESCAPE);
    await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the panel to close");
    const pressed = Date.now();
    await openRow(app, second);
    // Well before the held request's own time limit (30 s) could free the way.
    await formShown(app, 10000);
    t.diagnostic(`the next record opened ${Date.now() - pressed} ms after the press, while the first was held`);
    assert.match(await readText(app, "entity-details-subtitle"), new RegExp(`· ${second.split(":")[1]}$`));
    await app.click("entity-details-close");
    await service.reset();
  });

  it("the service stopped in the middle of the work and started again: our words, the list kept, back without a restart or a click", async (t) => {
    await service.kill();
    await toggleBusiness(app, "ALP01");
    await waitForBanner(app, UNREACHABLE_TEXT);
    assert.equal(await app.present("status-banner-retry"), true);
    // The 5,000 rows loaded before stay, marked as not current.
    await waitForCount(app, "5000 entities across 2 businesses");
    assert.equal(await app.present("entity-rows-not-current"), true);
    assert.deepEqual(await transportTextShown(app), []);
    await app.screenshot("failures-service-stopped");

    await new Promise((resolve) => setTimeout(resolve, 3000));
    await service.startAgain();
    const back = Date.now();
    await app.waitFor(
      `const c = document.querySelector('[data-testid="entity-count"]');
       return c && c.textContent === "5024 entities across 2 businesses" && !document.querySelector('[data-testid="status-banner"]')
         && !document.querySelector('[data-testid="entity-rows-not-current"]') && !document.querySelector('[data-testid="entities-loading"]');`,
      "the list of both businesses, loaded again by itself",
      90000,
    );
    t.diagnostic(`the list came back ${Date.now() - back} ms after the service answered again`);
    assert.equal(await profileEmail(app), DEMO_EMAIL);
    assert.deepEqual(await transportTextShown(app), []);
  });

  it("a start while the service is down: our words and Retry, then the session, the directory and the list come back by themselves", async (t) => {
    await app.quit();
    await service.kill();
    app = await openApp(browser);
    await app.find("signed-in-screen", 20000);
    await waitForBanner(app, UNREACHABLE_TEXT);
    assert.equal(await app.present("status-banner-retry"), true);
    // The automatic update check, whose feed is the same service, ends in silence.
    await app.waitFor(`return !document.querySelector('[data-testid="update-notice"]');`, "the update check to end in silence", 40000);
    assert.deepEqual(await transportTextShown(app), []);
    await app.screenshot("failures-start-service-down");

    await service.startAgain();
    const back = Date.now();
    await app.waitFor(
      `return !document.querySelector('[data-testid="status-banner"]') && !!document.querySelector('[data-testid="entity-count"]')
         && !document.querySelector('[data-testid="entities-loading"]');`,
      "the workspace with its list, loaded by itself",
      90000,
    );
    t.diagnostic(`the console came back ${Date.now() - back} ms after the service answered again`);
    assert.equal(await profileEmail(app), DEMO_EMAIL);
    assert.equal(await app.present("business-selector"), true);
    assert.deepEqual(await transportTextShown(app), []);
    await app.screenshot("failures-start-recovered");
  });

  it("a directory with an entry the console cannot use: the others are shown, with how many were left out", async () => {
    const business = (businessCode, businessName) => ({ businessCode, businessName, permissions: { canReadFunds: true, canUpdateFunds: true } });
    await service.control("/__test/faults", {
      method: "GET",
      path: "/api/class/businesses",
      status: 200,
      body: {
        businesses: [business("ALP01", "Alpha Holdings"), { businessCode: "", businessName: "Nameless code" }, business("DEL04", "Delta Advisory Group")],
        reconnectRequiredBusinesses: [],
        activeBusiness: { businessCode: "DEL04", businessName: "Delta Advisory Group" },
      },
      count: 1,
    });
    await app.quit();
    app = await openApp(browser);
    await app.find("business-selector", 20000);
    assert.equal(await readText(app, "business-count"), "2");
    assert.equal(await readText(app, "directory-left-out"), "1 business from the service could not be read and is left out.");
    await waitForCount(app, "5000 entities", 30000);
    assert.equal(await app.present("status-banner"), false);
    await app.screenshot("failures-directory-left-out");
  });
});
