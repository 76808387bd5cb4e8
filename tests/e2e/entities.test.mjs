// The entity list and the details form, end to end: the real app, connected
// to Class with the demo account's username and password, lists the entities
// of the businesses a person selects, searches them, opens one by keyboard,
// edits and saves it, and shows refusals of the local service.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { sleep } from "./harness.mjs";
import { endSignedIn, startSignedIn } from "./signed-in.mjs";
import { pressKeys } from "./visual.mjs";
import {
  ESCAPE,
  connectClassWithPassword,
  openRowByKeyboard,
  pressKey,
  readText,
  replaceAnswers,
  selectOnly,
  tableRows,
  toggleBusiness,
  typeInto,
  waitForBanner,
  waitForCount,
} from "./steps.mjs";

// The form's fields: path -> [value, disabled].
const formFields = (app) =>
  app.execute(`return Object.fromEntries([...document.querySelectorAll('.entity-modal input[data-path]')]
    .map((i) => [i.dataset.path, [i.value, i.disabled]]));`);

// Types a text into one field of the details form, as the field's input event does.
const setField = (app, path, value) =>
  app.execute(
    `const input = [...document.querySelectorAll('.entity-modal input[data-path]')].find((i) => i.dataset.path === arguments[0]);
     input.focus();
     input.value = arguments[1];
     input.dispatchEvent(new InputEvent("input", { bubbles: true }));`,
    path,
    value,
  );

// Saves, waits for the panel to close, reloads the list from the service (a
// reselection through another business) and opens the row again: the form
// then shows what the service holds.
async function saveAndReopen(app, code, count, key) {
  await app.click("entity-save");
  await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the panel to close after the save", 20000);
  await selectOnly(app, [code, "EVE05"]);
  await app.waitFor(`return !document.querySelector('[data-testid="entities-loading"]');`, "the list of two businesses");
  await selectOnly(app, [code]);
  await waitForCount(app, count);
  await openRowByKeyboard(app, key);
}

describe("entity list and details", () => {
  let service;
  let browser;
  let app;

  before(async () => {
    ({ service, browser, app } = await startSignedIn({ classConnected: true }));
  });
  after(() => endSignedIn({ service, browser, app }));

  it("two businesses: the rows of both in directory order, with the Business column and the count line", async () => {
    await toggleBusiness(app, "FOR06");
    await toggleBusiness(app, "EVE05");
    await waitForCount(app, "14 entities across 2 businesses");
    const headers = await app.execute(`return [...document.querySelectorAll('.fund-table th')].map((th) => th.textContent);`);
    assert.deepEqual(headers, ["Business", "Name", "Code", "Entity Type", "Status"]);
    const rows = await tableRows(app);
    assert.deepEqual(rows.map((r) => r[0]), [...Array(9).fill("EVE05"), ...Array(5).fill("FOR06")]);
    assert.equal(rows[0][2], "EVESF0001");
    assert.equal(rows[9][2], "ALPSF0001");
    await app.execute(`document.querySelector('[data-testid="entity-table-section"]').scrollIntoView();`);
    await app.screenshot("entities-table");
  });

  it("the search narrows the list and survives a reselection", async () => {
    await typeInto(app, "entity-search", "fortis");
    await waitForCount(app, "5 entities across 2 businesses");
    await toggleBusiness(app, "ALP01");
    await waitForCount(app, "5 entities across 3 businesses");
    assert.equal(await app.execute(`return document.querySelector('[data-testid="entity-search"]').value;`), "fortis");
    assert.deepEqual([...new Set((await tableRows(app)).map((r) => r[0]))], ["FOR06"]);
    await typeInto(app, "entity-search", "");
    await waitForCount(app, "38 entities across 3 businesses");
  });

  it("Space on a focused row opens it without scrolling the table; Escape closes it and the row has the focus", async () => {
    await selectOnly(app, ["DEL04"]);
    await waitForCount(app, "5000 entities", 30000);
    // Scroll down to a settled place, then take a row in view.
    // Scroll down so that a row stops half under the header: the table settles with a row just under it.
    const pitch = await app.execute(`return document.querySelector('.fund-table tbody tr[data-index]').getBoundingClientRect().height;`);
    await app.execute(`document.querySelector('[data-testid="entity-table-area"]').scrollTop = ${Math.round(pitch * 40.4)};`);
    await app.waitFor(
      `const area = document.querySelector('[data-testid="entity-table-area"]');
       const line = area.getBoundingClientRect().top + area.clientTop + document.querySelector('.fund-table thead').getBoundingClientRect().height;
       return [...document.querySelectorAll('.fund-table tbody tr[data-index]')].some((tr) => Math.abs(tr.getBoundingClientRect().top - line) < 1);`,
      "the table to settle with a row under the header",
      5000,
    );
    await sleep(300);
    const before = await app.execute(`return document.querySelector('[data-testid="entity-table-area"]').scrollTop;`);
    assert.ok(Math.abs(before - pitch * 40) < 1.5, `settled at ${before}, rows of ${pitch} px`);
    const key = await app.execute(`
      const area = document.querySelector('[data-testid="entity-table-area"]').getBoundingClientRect();
      const row = [...document.querySelectorAll('.fund-table tbody tr[data-index]')]
        .find((tr) => tr.getBoundingClientRect().top > area.top + 80);
      return row.dataset.entityKey;`);
    await openRowByKeyboard(app, key);
    assert.equal(await app.execute(`return document.querySelector('[data-testid="entity-table-area"]').scrollTop;`), before);
    assert.equal(await app.execute(`return document.querySelector('[data-testid="entity-details"]').contains(document.activeElement);`), true);
    await app.screenshot("entities-details");
    await pressKey(app, ESCAPE);
    await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the panel to close");
    assert.equal(await app.execute(`return document.activeElement.dataset.entityKey;`), key);
  });

  it("an edit saved reaches the service; Link and FundDetails.Code stay as they were", async () => {
    await selectOnly(app, ["EVE05"]);
    await waitForCount(app, "9 entities");
    await openRowByKeyboard(app, "EVE05:EVESF0001");
    const loaded = await formFields(app);
    assert.equal(loaded["FundDetails.Code"][1], true, "the code is locked");
    assert.ok(Object.keys(loaded).filter((p) => p.startsWith("Link.")).every((p) => loaded[p][1]), "Link is locked");
    assert.equal(loaded["Compliance.Auditor\\.Firm"][1], false);

    await app.execute(`
      const set = (path, value) => {
        const input = [...document.querySelectorAll('.entity-modal input[data-path]')].find((i) => i.dataset.path === path);
        input.focus();
        input.value = value;
        input.dispatchEvent(new InputEvent("input", { bubbles: true }));
      };
      set("FundDetails.Name", "Evergreen Renamed Fund");
      set("Compliance.Auditor\\\\.Firm", "Dotted Name Auditors");`);
    await app.click("entity-save");
    await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the panel to close after the save", 20000);

    // A fresh load from the service: the list (reloaded by a reselection) and the record.
    await selectOnly(app, ["EVE05", "FOR06"]);
    await waitForCount(app, "14 entities across 2 businesses");
    await selectOnly(app, ["EVE05"]);
    await waitForCount(app, "9 entities");
    assert.equal((await tableRows(app))[0][0], "Evergreen Renamed Fund");
    await openRowByKeyboard(app, "EVE05:EVESF0001");
    const saved = await formFields(app);
    assert.equal(saved["FundDetails.Name"][0], "Evergreen Renamed Fund");
    assert.equal(saved["Compliance.Auditor\\.Firm"][0], "Dotted Name Auditors");
    for (const path of Object.keys(loaded).filter((p) => p.startsWith("Link.") || p === "FundDetails.Code")) {
      assert.deepEqual(saved[path], loaded[path], path);
    }
    // Every other field came back as loaded.
    for (const path of Object.keys(loaded)) {
      if (path === "FundDetails.Name" || path === "Compliance.Auditor\\.Firm") continue;
      assert.deepEqual(saved[path], loaded[path], path);
    }
    await pressKey(app, ESCAPE);
  });

  it("a read-only business shows every field disabled and Save disabled", async () => {
    await selectOnly(app, ["BET02"]);
    await waitForCount(app, "12 entities");
    await openRowByKeyboard(app, "BET02:BETSF0001");
    const fields = await formFields(app);
    assert.ok(Object.keys(fields).length > 20);
    assert.ok(Object.values(fields).every(([, disabled]) => disabled));
    assert.equal(await app.execute(`return document.querySelector('[data-testid="entity-save"]').disabled;`), true);
    await app.screenshot("entities-details-readonly");
    await app.click("entity-details-close");
    await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the panel to close");
  });

  it("a save and a list load started together both succeed (one business context at a time)", async () => {
    await selectOnly(app, ["EVE05"]);
    await waitForCount(app, "9 entities");
    await openRowByKeyboard(app, "EVE05:EVESF0002");
    await app.execute(`
      const input = document.querySelector('.entity-modal input[data-path="FundDetails.Name"]');
      input.value = "Saved While Reloading";
      input.dispatchEvent(new InputEvent("input", { bubbles: true }));`);
    // The save's context request is slow: the list load for another business
    // starts while it waits.
    await service.control("/__test/delays", { method: "PUT", path: "/api/class/business-context", delayMs: 1500, count: 1 });
    await app.click("entity-save");
    await pressKey(app, ESCAPE);
    await toggleBusiness(app, "ALP01");
    await waitForCount(app, "33 entities across 2 businesses", 30000);
    assert.equal(await app.present("status-banner"), false);
    await sleep(300);
    await selectOnly(app, ["EVE05"]);
    await waitForCount(app, "9 entities");
    assert.equal((await tableRows(app))[1][0], "Saved While Reloading");
    assert.equal(await app.present("status-banner"), false);
  });

  it("a failing funds request on the second of three businesses: the rows shown before stay, marked; Retry loads the list", async () => {
    await selectOnly(app, ["ALP01", "EVE05"]);
    await waitForCount(app, "33 entities across 2 businesses");
    await service.control("/__test/faults", {
      method: "GET",
      path: "/api/class/businesses/BET02/funds",
      status: 502,
      body: { error: "Class is unavailable right now." },
    });
    await toggleBusiness(app, "BET02");
    await waitForBanner(app, "Class is unavailable right now.");
    // No partial list: the rows of the two businesses shown before stay, marked as not current.
    await waitForCount(app, "33 entities across 3 businesses");
    assert.equal(await readText(app, "entity-rows-not-current"), "These entities are from an earlier load and may not be current.");
    assert.equal(await app.present("entity-empty"), false);
    await app.screenshot("entities-list-failed");
    await service.control("/__test/faults", undefined, "DELETE");
    await app.click("status-banner-retry");
    await app.waitFor(
      `return !document.querySelector('[data-testid="entity-rows-not-current"]') && !document.querySelector('[data-testid="entities-loading"]');`,
      "the list loaded again",
    );
    assert.match(await readText(app, "entity-count"), /^\d+ entities across 3 businesses$/);
    assert.notEqual(await readText(app, "entity-count"), "33 entities across 3 businesses");
    assert.equal(await app.present("status-banner"), false);
  });

  it("a number beyond 2^53 keeps every digit through a save of another field, and an edited one keeps its own", async () => {
    await selectOnly(app, ["ALP01"]);
    await waitForCount(app, "24 entities");
    await openRowByKeyboard(app, "ALP01:ALPSF0001");
    assert.deepEqual((await formFields(app))["Accounting.LedgerNumber"], ["9007199254740993", false]);
    await setField(app, "FundDetails.Name", "Alpha Ledger Fund");
    await saveAndReopen(app, "ALP01", "24 entities", "ALP01:ALPSF0001");
    const saved = await formFields(app);
    assert.equal(saved["FundDetails.Name"][0], "Alpha Ledger Fund");
    assert.equal(saved["Accounting.LedgerNumber"][0], "9007199254740993", "the service holds the digits the console read");

    await setField(app, "Accounting.LedgerNumber", "9007199254740995");
    await saveAndReopen(app, "ALP01", "24 entities", "ALP01:ALPSF0001");
    assert.equal((await formFields(app))["Accounting.LedgerNumber"][0], "9007199254740995");
    await pressKey(app, ESCAPE);
  });

  // The bench account's first business holds the test records: 10,000 fields,
  // and nesting as deep as the service answers. A record nested 500 deep,
  // deeper than this service answers, is given to the page as a service
  // that answers it would.
  it("records of 10,000 fields and of deep nesting open, and the window stays responsive", async () => {
    await app.click("class-disconnect");
    await connectClassWithPassword(app, { username: "bench", password: "bench" });
    await selectOnly(app, ["ABB0001"]);
    await waitForCount(app, "4 entities");

    await openRowByKeyboard(app, "ABB0001:WIDE10000");
    // The first fields show at once, the rest arrive a batch per frame.
    await app.waitFor(`return document.querySelectorAll('.entity-modal input[data-path]').length === 10000;`, "all 10,000 fields", 60000);
    assert.equal(await app.execute(`return document.querySelectorAll('.entity-modal .detail-section').length;`), 100);
    // Typing into one of them is taken at once: Save follows the edit.
    await setField(app, "Section99.Field99", "Edited last field");
    await app.waitFor(`return !document.querySelector('[data-testid="entity-save"]').disabled;`, "Save enabled by the edit");
    await app.screenshot("entities-details-10000-fields");
    // Each field the keyboard moves to shows whole, clear of the header and the
    // actions that stay over the fields: down past the bottom edge, then up past the top.
    await app.execute(`document.querySelector('.entity-modal input[data-path="Section30.Field0"]').focus();`);
    for (const [key, presses] of [["Tab", 12], ["Shift+Tab", 40]]) {
      for (let i = 0; i < presses; i++) {
        await pressKeys(app, key);
        const [path, problem] = await app.session.executeAsync(`
          const done = arguments[arguments.length - 1];
          requestAnimationFrame(() => requestAnimationFrame(() => {
            const input = document.activeElement;
            const card = input.closest(".detail-field-card").getBoundingClientRect();
            const top = document.querySelector(".entity-modal-header").getBoundingClientRect().bottom;
            const bottom = document.querySelector(".detail-actions").getBoundingClientRect().top;
            const problem = card.top < top - 0.5 ? "under the header by " + (top - card.top) : card.bottom > bottom + 0.5 ? "under the actions by " + (card.bottom - bottom) : null;
            done([input.dataset.path, problem]);
          }));`);
        assert.equal(problem, null, path);
      }
    }
    // The edit is discarded, so the next record opens without the question about it.
    await app.click("entity-discard");
    await app.waitFor(`return document.querySelector('[data-testid="entity-save"]').disabled;`, "the edit discarded");
    await pressKey(app, ESCAPE);
    await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the panel to close");

    await openRowByKeyboard(app, "ABB0001:DEEP125");
    const deepPath = Array.from({ length: 125 }, (_, i) => `Level${i + 1}`).join(".");
    assert.deepEqual((await formFields(app))[deepPath], ["the innermost value", false]);
    await pressKey(app, ESCAPE);
    await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the panel to close");

    await replaceAnswers(
      app,
      "/funds/ABB0001F0002",
      `(() => {
        let text = '"the innermost value"';
        for (let i = 500; i > 0; i--) text = '{"L' + i + '":' + text + '}';
        return '{"fund":{"fundId":"ABB0001F0002","fundName":"Deeper Than Served","details":' + text + ',"permissions":{"canUpdate":true}}}';
      })()`,
    );
    await openRowByKeyboard(app, "ABB0001:ABB0001F0002");
    const fields = await formFields(app);
    const path500 = Array.from({ length: 500 }, (_, i) => `L${i + 1}`).join(".");
    assert.deepEqual(Object.keys(fields), [path500]);
    assert.equal(fields[path500][0], "the innermost value");
    await pressKey(app, ESCAPE);
    await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the panel to close");
  });

  // A service that answers 50,000 funds, some of them ill-typed, one element
  // no fund at all and one fundId twice, as the page is given it.
  it("a list of 50,000 funds with ill-typed members: every row shown, searched and reached", async () => {
    await replaceAnswers(
      app,
      "/businesses/ABB0001/funds",
      `(() => {
        const funds = Array.from({ length: 50000 }, (_, i) => {
          const n = String(i).padStart(5, "0");
          return { fundId: "F" + n, fundName: "Fund " + n, entityType: "SMSF", status: "Active" };
        });
        funds.push({ fundId: 7, fundName: null, entityType: ["SMSF"], status: true }, "not a fund", { fundId: "F00001", fundName: "Fund 00001 again" });
        return JSON.stringify({ funds });
      })()`,
    );
    await selectOnly(app, []);
    await app.waitFor(`return !document.querySelector('[data-testid="entity-count"]');`, "no business selected");
    await selectOnly(app, ["ABB0001"]);
    await waitForCount(app, "50002 entities", 30000);
    assert.equal(await app.execute(`return document.querySelector('[data-testid="entity-table"]').getAttribute("aria-rowcount");`), "50003");
    assert.equal(await app.present("status-banner"), false);

    // The last rows, at the bottom of the table.
    const lastRows = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const area = document.querySelector('[data-testid="entity-table-area"]');
      area.scrollTop = area.scrollHeight;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const rows = [...document.querySelectorAll('.fund-table tbody tr[data-index]')].slice(-3);
        done(rows.map((tr) => [tr.getAttribute("aria-rowindex"), ...[...tr.querySelectorAll("td")].map((td) => td.textContent)]));
      }));`);
    assert.deepEqual(lastRows, [
      ["50001", "Fund 49999", "F49999", "SMSF", "Active"],
      ["50002", "", "7", "", "true"],
      ["50003", "Fund 00001 again", "F00001", "", ""],
    ]);

    for (const [query, count, first] of [
      ["fund 4999", "10 entities", ["Fund 49990", "F49990", "SMSF", "Active"]],
      ["true", "1 entity", ["", "7", "", "true"]],
      ["f00001", "2 entities", ["Fund 00001", "F00001", "SMSF", "Active"]],
    ]) {
      await typeInto(app, "entity-search", query);
      await waitForCount(app, count);
      assert.deepEqual((await tableRows(app))[0], first, query);
    }
    await typeInto(app, "entity-search", "");
    await waitForCount(app, "50002 entities");
  });
});
