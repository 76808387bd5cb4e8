// The entity table as a table, end to end, the way a person uses it: keys and
// clicks go in through the X server (XTEST, with xdotool), the clipboard is
// read back from the X server (xclip), the row menu and the save dialog are
// the desktop's own and are answered by keyboard, and the exported file is
// read from the documents folder the desktop names.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { sleep, until } from "./harness.mjs";
import { waitForDialog } from "./native-dialog.mjs";
import { endSignedIn, startSignedIn } from "./signed-in.mjs";
import { openApp, readText, selectOnly, tableRows, typeInto, waitForCount } from "./steps.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

function run(program, args, { timeout = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { encoding: "utf8", timeout }, (error, stdout, stderr) => {
      if (error && !(program === "xdotool" && args[0] === "search" && error.code === 1)) {
        reject(new Error(`${program} ${args.join(" ")}: ${stderr || error.message}`));
      } else resolve(stdout);
    });
  });
}
const xdotool = (...args) => run("xdotool", args);

// The app's main window, as the window system knows it (by the app's process).
async function mainWindow(app) {
  const [pid] = app.pids();
  return until(async () => (await xdotool("search", "--onlyvisible", "--pid", String(pid))).split("\n").filter(Boolean)[0], "the app's window");
}

// Keys as a person types them, into the app's window.
async function press(window, ...keys) {
  await xdotool("windowfocus", "--sync", window);
  for (const key of keys) {
    await xdotool("key", key);
    await sleep(120);
  }
}

// What the clipboard holds, as another program pastes it.
const clipboard = () => run("xclip", ["-selection", "clipboard", "-o"]);

// The menus a screen reader sees on screen (AT-SPI).
const menusShown = async (app) => JSON.parse(await run("/usr/bin/python3", [path.join(here, "a11y.py"), "menus", String(app.pids()[0])]));

// The focused row: its key, its place as the grid tells it and the grid's count.
const focusedRow = (app) =>
  app.execute(`
    const row = document.activeElement.closest('tr[data-index]');
    return row && { key: row.dataset.entityKey, rowIndex: row.getAttribute('aria-rowindex'),
      rowCount: row.closest('table').getAttribute('aria-rowcount'), tabIndex: row.tabIndex,
      cells: [...row.querySelectorAll('td')].map((td) => td.textContent) };`);

// The first N rows shown: [name, code].
const firstRows = (app, n) =>
  app.execute(
    `return [...document.querySelectorAll('.fund-table tbody tr[data-index]')].slice(0, arguments[0])
       .map((tr) => [tr.children[0].textContent, tr.children[1].textContent]);`,
    n,
  );

const sortOf = (app) =>
  app.execute(`return Object.fromEntries([...document.querySelectorAll('.fund-table th')].map((th) => [th.textContent, th.getAttribute('aria-sort')]));`);

// The centre of an element on the window, in the page's pixels.
const centre = (app, selector) =>
  app.execute(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
    selector,
  );

const codeNumber = (code) => Number(code.replace(/\D/g, ""));

describe("the entity table works like a table", () => {
  let service;
  let browser;
  let app;
  // The desktop's documents folder for the app (freedesktop user-dirs), and
  // the app's state folder, kept across its starts.
  const documents = mkdtempSync(path.join(tmpdir(), "orvane-documents-"));
  const state = mkdtempSync(path.join(tmpdir(), "orvane-table-state-"));

  before(async () => {
    ({ service, browser, app } = await startSignedIn({
      classConnected: true,
      prepare: async (world) => {
        writeFileSync(path.join(world.browser.env.XDG_CONFIG_HOME, "user-dirs.dirs"), `XDG_DOCUMENTS_DIR="${documents}"\n`);
        world.browser.env.XDG_STATE_HOME = state;
      },
    }));
    await selectOnly(app, ["DEL04"]);
    await waitForCount(app, "5000 entities", 30000);
  });
  after(async () => {
    await endSignedIn({ service, browser, app });
    rmSync(documents, { recursive: true, force: true });
    rmSync(state, { recursive: true, force: true });
  });

  it("a header sorts both ways, stably; the sort survives a search, a reselection and a new start", async () => {
    await app.click("entity-sort-fundName");
    await app.waitFor(`return document.querySelector('.col-name').getAttribute('aria-sort') === 'ascending';`, "the ascending sort");
    const ascending = await firstRows(app, 6);
    // "&" sorts before letters; funds of one name keep their directory order.
    assert.equal(ascending[0][0], "Chen & Partners");
    assert.ok(ascending.every(([name]) => name === "Chen & Partners"), JSON.stringify(ascending));
    assert.deepEqual(ascending.map(([, code]) => code), [...ascending.map(([, code]) => code)].sort((a, b) => codeNumber(a) - codeNumber(b)));

    await app.click("entity-sort-fundName");
    await app.waitFor(`return document.querySelector('.col-name').getAttribute('aria-sort') === 'descending';`, "the descending sort");
    const descending = await firstRows(app, 6);
    assert.equal(descending[0][0], "Williams Investments Pty Ltd");
    assert.deepEqual(descending.map(([, code]) => code), [...descending.map(([, code]) => code)].sort((a, b) => codeNumber(a) - codeNumber(b)));
    assert.deepEqual(await sortOf(app), { Name: "descending", Code: null, "Entity Type": null, Status: null });
    await app.execute(`document.querySelector('[data-testid="entity-table-section"]').scrollIntoView();`);
    await app.screenshot("table-sorted-descending");

    await typeInto(app, "entity-search", "patel");
    await app.waitFor(`return !/^5000 /.test(document.querySelector('[data-testid="entity-count"]').textContent);`, "the search");
    assert.equal((await firstRows(app, 1))[0][0], "The Patel Family Super Fund");
    await typeInto(app, "entity-search", "");
    await selectOnly(app, ["EVE05"]);
    await waitForCount(app, "9 entities");
    await selectOnly(app, ["DEL04"]);
    await waitForCount(app, "5000 entities", 30000);
    assert.equal((await sortOf(app)).Name, "descending");

    // The window's state keeps it: the next start sorts the same way.
    await app.quit();
    app = await openApp(browser);
    await app.find("workspace", 30000);
    await selectOnly(app, ["DEL04"]);
    await waitForCount(app, "5000 entities", 30000);
    assert.equal((await sortOf(app)).Name, "descending");
    assert.equal((await firstRows(app, 1))[0][0], "Williams Investments Pty Ltd");

    // A third click: the directory order again.
    await app.click("entity-sort-fundName");
    await app.waitFor(`return !document.querySelector('.col-name').hasAttribute('aria-sort');`, "no sort");
    assert.deepEqual((await firstRows(app, 2)).map(([, code]) => code), ["DELSF0001", "DELSF0002"]);
  });

  // Pages that read the layout while the list changes (an observer of the
  // page, assistive technology) once left the table's scroll range cut to its
  // middle: scrolling came back there at every frame.
  it("scrolled a frame at a time, the table reaches its last row and back, after a list load watched by a layout reader", async () => {
    await selectOnly(app, ["EVE05"]);
    await waitForCount(app, "9 entities");
    await app.execute(`
      const observer = new MutationObserver(() => {
        void document.body.offsetHeight;
        if (document.querySelectorAll('.fund-table tbody tr[data-index]').length > 9) observer.disconnect();
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });`);
    await selectOnly(app, ["DEL04"]);
    await waitForCount(app, "5000 entities", 30000);
    // Two passes of some 540 frames each outlast WebDriver's default 30 s under load.
    await app.session.command("POST", "/timeouts", { script: 120000 });
    const scrolls = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const area = document.querySelector('[data-testid="entity-table-area"]');
      const step = 12 * document.querySelector('.fund-table tbody tr[data-index]').getBoundingClientRect().height;
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      (async () => {
        const runs = [];
        for (let run = 0; run < 2; run++) {
          area.scrollTop = 0;
          await frame();
          const end = area.scrollHeight - area.clientHeight;
          let frames = 0;
          while (area.scrollTop < end - 1 && frames < Math.ceil(end / step) + 120) {
            area.scrollTop = Math.min(end, area.scrollTop + step);
            frames += 1;
            await frame();
          }
          await frame();
          const rows = [...document.querySelectorAll('.fund-table tbody tr[data-index]')].map((tr) => tr.getAttribute('aria-rowindex'));
          runs.push({ stayedAt: Math.round(area.scrollTop), end: Math.round(end), lastRow: rows[rows.length - 1] });
        }
        area.scrollTop = 0;
        await frame();
        done(runs);
      })();`);
    for (const run of scrolls) {
      assert.ok(run.stayedAt >= run.end - 1, `the table stayed at ${run.stayedAt} of ${run.end} px`);
      assert.equal(run.lastRow, "5001");
    }
    await app.execute(`document.querySelector('[data-testid="entity-table-section"]').scrollIntoView();`);
  });

  it("the rows are one Tab stop; the arrow keys move from the first row to the fourth, End to the last", async () => {
    const window = await mainWindow(app);
    await app.click("entity-search");
    // Tab past the export button and the headers into the rows.
    for (let i = 0; i < 8 && !(await focusedRow(app)); i++) await press(window, "Tab");
    const first = await focusedRow(app);
    assert.equal(first?.key, "DEL04:DELSF0001");
    assert.deepEqual([first.rowIndex, first.rowCount, first.tabIndex], ["2", "5001", 0]);

    await press(window, "Down", "Down", "Down");
    const fourth = await focusedRow(app);
    assert.equal(fourth.key, "DEL04:DELSF0004");
    assert.equal(fourth.rowIndex, "5");
    assert.equal(await app.execute(`return document.querySelectorAll('.fund-table tbody tr[tabindex="0"]').length;`), 1);

    await press(window, "End");
    await app.waitFor(`return document.activeElement.dataset.entityKey === 'DEL04:DELSF5000';`, "the last row focused");
    // In view, below the header.
    assert.equal(
      await app.execute(`
        const area = document.querySelector('[data-testid="entity-table-area"]').getBoundingClientRect();
        const header = document.querySelector('.fund-table thead').getBoundingClientRect();
        const row = document.activeElement.getBoundingClientRect();
        return row.top >= header.bottom - 1 && row.bottom <= area.bottom + 1;`),
      true,
    );
    await press(window, "Page_Up");
    const up = await focusedRow(app);
    assert.ok(Number(up.rowIndex) < 5001 && Number(up.rowIndex) > 4950, `Page Up went to row ${up.rowIndex}`);
    await press(window, "Home", "Down", "Down", "Down");
    assert.equal((await focusedRow(app)).key, "DEL04:DELSF0004");

    // Tab leaves the table.
    await press(window, "Tab");
    assert.equal(await focusedRow(app), null);
    await press(window, "shift+Tab");
    assert.equal((await focusedRow(app)).key, "DEL04:DELSF0004");
  });

  it("Ctrl+C copies the focused row; the row menu copies its code; a drag selects text without opening the record", async () => {
    const window = await mainWindow(app);
    const row = await focusedRow(app);
    assert.equal(row.key, "DEL04:DELSF0004");
    await press(window, "ctrl+c");
    assert.equal(await until(async () => clipboard().catch(() => ""), "the clipboard"), row.cells.join("\t"));
    assert.equal(await readText(app, "entity-table-announcer"), "Row copied.");

    // The row menu from the keyboard: its first item selected.
    await press(window, "shift+F10");
    await until(async () => (await menusShown(app)).length === 1, "the row menu");
    assert.deepEqual(await menusShown(app), [["Open", "Copy row", "Copy code"]]);
    await press(window, "Down", "Down", "Return");
    await until(async () => (await clipboard()) === "DELSF0004", "the code on the clipboard");

    // A right-click on another row: the same menu, at the pointer.
    const [x, y] = await centre(app, 'tr[data-entity-key="DEL04:DELSF0002"] td:nth-child(2)');
    await xdotool("mousemove", "--window", window, String(x), String(y));
    await xdotool("click", "3");
    await until(async () => (await menusShown(app)).length === 1, "the row menu");
    await press(window, "Down", "Down", "Down", "Return");
    await until(async () => (await clipboard()) === "DELSF0002", "the second row's code");
    assert.equal(await app.present("entity-details"), false);

    // A drag across the name selects text; the record does not open.
    const [left, top] = await app.execute(`
      const box = document.querySelector('tr[data-entity-key="DEL04:DELSF0003"] td').getBoundingClientRect();
      return [Math.round(box.left + 12), Math.round(box.top + box.height / 2)];`);
    await xdotool("mousemove", "--window", window, String(left), String(top));
    await xdotool("mousedown", "1");
    for (const step of [20, 50, 90]) {
      await xdotool("mousemove", "--window", window, String(left + step), String(top));
      await sleep(50);
    }
    await xdotool("mouseup", "1");
    await sleep(400);
    const selected = await app.execute("return getSelection().toString();");
    assert.ok(selected.length >= 3, `selected "${selected}"`);
    assert.equal(await app.present("entity-details"), false);
    // Ctrl+C copies that text, not the row.
    await press(window, "ctrl+c");
    await until(async () => (await clipboard()) === selected, "the selected text on the clipboard");

    // A click without a drag opens it.
    await xdotool("click", "1");
    await app.find("entity-details", 20000);
    await press(window, "Escape");
    await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the panel to close");
  });

  it("Export CSV after a search writes exactly the rows counted, to the file chosen in the desktop's save dialog", async () => {
    await typeInto(app, "entity-search", "haddad family trust");
    await app.waitFor(`return /^\\d+ entities$/.test(document.querySelector('[data-testid="entity-count"]').textContent) &&
      !/^5000 /.test(document.querySelector('[data-testid="entity-count"]').textContent);`, "the search");
    await app.click("entity-sort-fundId");
    await app.click("entity-sort-fundId");
    const count = Number((await readText(app, "entity-count")).split(" ")[0]);
    const shown = await tableRows(app);
    assert.equal(shown.length, count);
    assert.ok(count > 10, `${count} rows`);

    const day = new Date();
    const name = `orvane-entities-${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, "0")}-${String(day.getDate()).padStart(2, "0")}.csv`;

    // Cancelled: nothing written.
    await app.click("entity-export");
    let dialog = await waitForDialog("Export CSV");
    await app.screenshot("table-export-dialog");
    await dialog.press("Escape");
    await dialog.gone();
    await app.waitFor(`return document.querySelector('[data-testid="entity-export"]').textContent === 'Export CSV';`, "the export to end");
    assert.deepEqual(readdirSync(documents), []);
    assert.equal(await app.present("entity-export-failed"), false);

    // Saved under the name offered, in the documents folder.
    await app.click("entity-export");
    dialog = await waitForDialog("Export CSV");
    await dialog.press("Return");
    await dialog.gone();
    await app.waitFor(`return !!document.querySelector('[data-testid="entity-export-saved"]');`, "the export's line", 20000);
    assert.match(await readText(app, "entity-export-saved"), new RegExp(`^Exported ${count} entities to ${name.replace(/\./g, "\\.")}\\.`));
    assert.deepEqual(readdirSync(documents), [name]);
    const text = readFileSync(path.join(documents, name), "utf8");
    assert.ok(text.startsWith("\uFEFFName,Code,Entity Type,Status\r\n"), text.slice(0, 60));
    const lines = text.slice(1).split("\r\n");
    assert.equal(lines.at(-1), "");
    assert.deepEqual(lines.slice(1, -1), shown.map((cells) => cells.join(",")));
    // Sorted by code, descending.
    assert.ok(codeNumber(lines[1].split(",")[1]) > codeNumber(lines[2].split(",")[1]));

    // Again under the same name: the dialog asks before it replaces the file,
    // and the file is replaced whole.
    await typeInto(app, "entity-search", "haddad & partners");
    await app.waitFor(`return !/Family Trust/.test(document.querySelector('.fund-table tbody tr[data-index]').textContent);`, "the search");
    const before = statSync(path.join(documents, name)).ino;
    const main = await mainWindow(app);
    await app.click("entity-export");
    dialog = await waitForDialog("Export CSV");
    await dialog.press("Return");
    // GTK asks before it replaces a file, in a box of its own over the dialog.
    const appWindows = async () => (await xdotool("search", "--onlyvisible", "--pid", String(app.pids()[0]))).split("\n").filter(Boolean);
    const question = await until(async () => (await appWindows()).find((id) => id !== main && id !== dialog.id), "the question before replacing");
    await app.screenshot("table-export-replace");
    await xdotool("windowfocus", "--sync", question);
    await xdotool("key", "alt+r");
    await dialog.gone();
    await until(() => statSync(path.join(documents, name)).ino !== before, "the file replaced");
    await app.waitFor(`return !!document.querySelector('[data-testid="entity-export-saved"]');`, "the export's line", 20000);
    const replaced = readFileSync(path.join(documents, name), "utf8");
    assert.ok(replaced.split("\r\n").slice(1, -1).every((line) => line.startsWith("Haddad & Partners,")), replaced.slice(0, 200));
    assert.deepEqual(readdirSync(documents), [name], "no temporary file left");
    await typeInto(app, "entity-search", "");
  });
});
