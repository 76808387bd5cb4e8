// Editing a record in the real app, against the local service: a value that
// does not read as its field's kind never leaves the console, a rename shows
// in the list at once, unsaved edits are never dropped without the question,
// the field being saved stays drawn at every window size, and the next user
// finds nothing of the last one.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { PNG } from "pngjs";
import { buildDir, sleep } from "./harness.mjs";
import { waitForDialog, windowsTitled } from "./native-dialog.mjs";
import { endSignedIn, startSignedIn } from "./signed-in.mjs";
import { ESCAPE, SPACE, openRowByKeyboard, pressKey, selectOnly, signIn, signOut, waitForCount } from "./steps.mjs";
import { SIZES, pressKeys, resize, typeKeys } from "./visual.mjs";

const DISCARD_TITLE = "Discard unsaved changes?";
const APP_TITLE = /^Orvane Business Console( — .+)?$/;
const FUNDS = "/api/class/businesses/EVE05/funds";

// The input of the details form that edits PATH, as a page expression.
const input = (fieldPath) =>
  `[...document.querySelectorAll('.entity-modal input[data-path]')].find((i) => i.dataset.path === ${JSON.stringify(fieldPath)})`;

const fieldValue = (app, fieldPath) => app.execute(`return ${input(fieldPath)}.value;`);

// Puts the keyboard focus in a field, then types over its text (or presses KEYS) as a person does.
async function typeInField(app, fieldPath, { text, keys }) {
  await app.execute(`${input(fieldPath)}.focus();`);
  if (keys) await pressKeys(app, ...keys);
  else {
    await pressKeys(app, "Control+a");
    await typeKeys(app, text);
  }
}

const detailsOf = (app, fundId) =>
  app.waitFor(
    `const s = document.querySelector('[data-testid="entity-details-subtitle"]');
     return !!s && s.textContent.endsWith(" · ${fundId}") && !!document.querySelector('.entity-modal input[data-path]');`,
    `the details of ${fundId}`,
    20000,
  );

function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const detailsClosed = (app) => app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the details to close");

// Opens a row the way a person does while the details panel may be shut or open behind a question.
async function pressRow(app, key) {
  await app.execute(`document.querySelector('tr[data-entity-key="${key}"]').focus();`);
  await pressKey(app, SPACE);
}

// The app's main window, by its title (the businesses shown may follow the name).
function appWindow() {
  const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", APP_TITLE.source], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean);
  assert.equal(ids.length, 1, "one window of the app");
  return ids[0];
}

// The distinct colours the display shows in a rectangle of the page (CSS
// pixels at 100 % zoom are the window's pixels): a drawn text field shows its
// border and its text; a section left undrawn shows one flat colour.
async function coloursShown(app, [left, top, width, height]) {
  const window = await app.windowRect();
  const crop = `${Math.floor(width)}x${Math.floor(height)}+${Math.ceil(window.x + left)}+${Math.ceil(window.y + top)}`;
  const png = PNG.sync.read(execFileSync("import", ["-window", "root", "-crop", crop, "+repage", "png:-"]));
  const colours = new Set();
  for (let i = 0; i < png.data.length; i += 4) colours.add(png.data.readUInt32BE(i));
  return colours.size;
}

// Whether the field at PATH is drawn where it is: its section's content laid
// out and painted (not skipped as out of view: the section itself always
// counts as visible, its content does not while skipped), its input the
// element at its own centre (nothing covers it) and its text on the display.
async function fieldDrawn(app, fieldPath) {
  const seen = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     requestAnimationFrame(() => requestAnimationFrame(() => {
       const field = ${input(fieldPath)};
       const section = field.closest(".detail-section");
       const r = field.getBoundingClientRect();
       const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       done({
         contentRendered: field.checkVisibility({ contentVisibilityAuto: true }),
         sectionHeight: section.getBoundingClientRect().height,
         uncovered: hit === field,
         rect: [r.left, r.top, r.width, r.height],
       });
     }));`,
  );
  return {
    contentRendered: seen.contentRendered,
    sectionHasHeight: seen.sectionHeight > 0,
    uncovered: seen.uncovered,
    textOnDisplay: (await coloursShown(app, seen.rect)) > 4,
  };
}

describe("editing a record", () => {
  let world;
  let app;
  let service;
  // The service's request lines for one fund's record with METHOD.
  const requests = (method, fundId) =>
    service
      .output()
      .split("\n")
      .filter((line) => line.includes(` ${method} ${FUNDS}/${fundId} `));

  before(async () => {
    world = await startSignedIn({ classConnected: true });
    ({ app, service } = world);
    await selectOnly(app, ["EVE05"]);
    await waitForCount(app, "9 entities");
  });
  after(() => endSignedIn(world));

  // EVESF0001 holds a number (NetAssets), a yes/no (GstRegistered) and a list (Members).
  const wrongValues = [
    { name: "a number written with thousands separators", path: "Accounting.NetAssets", text: "1,250,000.50", message: "Enter a number, such as 1250000.50." },
    { name: "a misspelt true in a yes/no field", path: "Accounting.GstRegistered", text: "ture", message: "Enter true or false." },
    { name: "a JSON list with its closing bracket deleted", path: "Members", keys: ["End", "Backspace"], message: /^Enter valid JSON: .+\.$/ },
  ];
  for (const wrong of wrongValues) {
    it(`${wrong.name}: Save sends nothing, the field says why, is marked invalid and has the focus`, async () => {
      await openRowByKeyboard(app, "EVE05:EVESF0001");
      const stored = service.fundDetails("EVE05", "EVESF0001");
      const patches = requests("PATCH", "EVESF0001").length;
      await typeInField(app, wrong.path, wrong);
      const typed = await fieldValue(app, wrong.path);
      await app.click("entity-save");
      await app.find("detail-field-error");

      const field = await app.execute(
        `const field = ${input(wrong.path)};
         const message = document.getElementById(field.getAttribute("aria-describedby"));
         return {
           invalid: field.getAttribute("aria-invalid"),
           message: message && message.textContent,
           messageInCard: !!message && field.closest(".detail-field-card").contains(message),
           focused: document.activeElement === field,
           value: field.value,
           messages: document.querySelectorAll('[data-testid="detail-field-error"]').length,
         };`,
      );
      assert.equal(field.invalid, "true");
      if (wrong.message instanceof RegExp) assert.match(field.message, wrong.message);
      else assert.equal(field.message, wrong.message);
      assert.equal(field.messageInCard, true, "the message is under its field");
      assert.equal(field.focused, true, "the focus is on the field to correct");
      assert.equal(field.value, typed, "the edit stays as typed");
      assert.equal(field.messages, 1);
      // Nothing reached the service, and it holds the record as before.
      await sleep(500);
      assert.equal(requests("PATCH", "EVESF0001").length, patches, "a PATCH reached the service");
      assert.deepEqual(service.fundDetails("EVE05", "EVESF0001"), stored);
      assert.equal(await app.present("entity-details"), true);

      await app.click("entity-discard");
      await app.waitFor(`return !document.querySelector('[data-testid="detail-field-error"]');`, "the message gone with the edits");
      await pressKey(app, ESCAPE);
      await detailsClosed(app);
    });
  }

  it("a rename is held by the service and shows in its row at once, without the list loaded again", async () => {
    const listLoads = () => service.output().split("\n").filter((line) => line.includes(` GET ${FUNDS} `)).length;
    const loadsBefore = listLoads();
    await openRowByKeyboard(app, "EVE05:EVESF0003");
    await typeInField(app, "FundDetails.Name", { text: "Renamed By Keys Trust" });
    await app.click("entity-save");
    await detailsClosed(app);

    const stored = service.fundDetails("EVE05", "EVESF0003");
    assert.equal((stored.Data ?? stored).FundDetails.Name, "Renamed By Keys Trust");
    const row = await app.execute(
      `return [...document.querySelector('tr[data-entity-key="EVE05:EVESF0003"]').querySelectorAll("td")].map((td) => td.textContent);`,
    );
    assert.equal(row[0], "Renamed By Keys Trust");
    assert.equal(listLoads(), loadsBefore, "the list was loaded again");
  });

  it("unsaved edits and another row: the question; Keep editing brings the edits back, Discard opens the other row", async () => {
    await openRowByKeyboard(app, "EVE05:EVESF0001");
    const loadedName = await fieldValue(app, "FundDetails.Name");
    await typeInField(app, "FundDetails.Name", { text: "Not Saved Yet" });
    // Closing the panel keeps the edits and asks nothing.
    await pressKey(app, ESCAPE);
    await detailsClosed(app);
    await sleep(500);
    assert.deepEqual(await windowsTitled(DISCARD_TITLE), []);

    await pressRow(app, "EVE05:EVESF0002");
    let box = await waitForDialog(DISCARD_TITLE);
    // Keep editing has the focus and answers Escape.
    await box.press("Escape");
    await box.gone();
    await detailsOf(app, "EVESF0001");
    assert.equal(await fieldValue(app, "FundDetails.Name"), "Not Saved Yet");
    assert.equal(await app.execute(`return !document.querySelector('[data-testid="entity-save"]').disabled;`), true);

    await pressKey(app, ESCAPE);
    await detailsClosed(app);
    await pressRow(app, "EVE05:EVESF0002");
    box = await waitForDialog(DISCARD_TITLE);
    await box.press("Tab", "Return");
    await box.gone();
    await detailsOf(app, "EVESF0002");
    await pressKey(app, ESCAPE);
    await detailsClosed(app);

    // The edits are gone: the first record opens as the service holds it.
    await openRowByKeyboard(app, "EVE05:EVESF0001");
    await detailsOf(app, "EVESF0001");
    assert.equal(await fieldValue(app, "FundDetails.Name"), loadedName);
    await pressKey(app, ESCAPE);
    await detailsClosed(app);
  });

  const closeRequests = [
    // Typed into the focused window through XTEST, as a keyboard does. (With
    // --window, xdotool chooses XTEST or a sent event for each key event by
    // which window has the focus at that moment: when the box took the focus
    // between the presses and the releases, the releases went as sent events,
    // and the X server kept Ctrl and Q held for every key typed after them.)
    ["Ctrl+Q", () => execFileSync("xdotool", ["key", "ctrl+q"])],
    [
      "the window manager's close request",
      () => {
        const title = execFileSync("xdotool", ["getwindowname", appWindow()], { encoding: "utf8" }).trim();
        execFileSync(path.join(buildDir, "bin", "close-window"), [title, "10"]);
      },
    ],
  ];
  for (const [name, request] of closeRequests) {
    it(`unsaved edits and ${name}: the question first; after Keep editing the app runs on with the edits`, async () => {
      await openRowByKeyboard(app, "EVE05:EVESF0005");
      await typeInField(app, "FundDetails.Name", { text: "Kept Through The Close" });
      const pids = app.pids();
      execFileSync("xdotool", ["windowfocus", "--sync", appWindow()]);
      request();
      const box = await waitForDialog(DISCARD_TITLE);
      await box.press("Escape");
      await box.gone();
      await sleep(1000);
      assert.ok(pids.every(running), "the app ended");
      await detailsOf(app, "EVESF0005");
      assert.equal(await fieldValue(app, "FundDetails.Name"), "Kept Through The Close");
      await app.click("entity-discard");
      await pressKey(app, ESCAPE);
      await detailsClosed(app);
    });
  }

  // The field at the bottom of the record, just above the actions bar, while
  // its save is held by the service and after the service refused it.
  it("the field being saved stays drawn at its place while the save runs and after it fails, at every window size", async () => {
    const fieldPath = "Compliance.Auditor\\.Firm";
    const problems = [];
    for (const [width, height] of SIZES) {
      await resize(app, width, height);
      await openRowByKeyboard(app, "EVE05:EVESF0006");
      await app.execute(`const panel = document.querySelector('.entity-modal'); panel.scrollTop = panel.scrollHeight;`);
      await typeInField(app, fieldPath, { text: "Edited Auditors" });
      await service.control("/__test/delays", { method: "PATCH", path: `${FUNDS}/EVESF0006`, delayMs: 4000, count: 1 });
      await service.control("/__test/faults", {
        method: "PATCH",
        path: `${FUNDS}/EVESF0006`,
        status: 502,
        body: { error: "Class is unavailable right now." },
      });
      await app.click("entity-save");
      await app.waitFor(`return document.querySelector('[data-testid="entity-save"]').textContent === "Saving...";`, "the save under way");
      const saving = await fieldDrawn(app, fieldPath);
      await app.find("entity-save-error", 20000);
      const failed = await fieldDrawn(app, fieldPath);
      for (const [when, seen] of [["saving", saving], ["failed", failed]]) {
        for (const [what, ok] of Object.entries(seen)) if (!ok) problems.push(`${width}x${height} ${when}: not ${what}`);
      }
      await app.screenshot(`editing-save-failed-${width}x${height}`);
      assert.equal(await fieldValue(app, fieldPath), "Edited Auditors");
      await app.click("entity-discard");
      await pressKey(app, ESCAPE);
      await detailsClosed(app);
    }
    assert.deepEqual(problems, []);
  });

  it("sign out, sign in as another user: the connect panel's fields are empty", async () => {
    await signOut(app);
    await signIn(app, world.browser, { email: "second.user@orvane.test" });
    await app.find("connect-panel", 20000);
    await app.click("connect-mode-password");
    await app.find("class-username");
    const fields = await app.execute(
      `return ["class-username", "class-password"].map((id) => document.querySelector('[data-testid="' + id + '"]').value);`,
    );
    assert.deepEqual(fields, ["", ""]);
  });
});
