// The app as a desktop program, driven the way a person uses it: keys and
// clicks go in through the X server (XTEST, with xdotool), the window is seen
// as the window system and a screen reader see it (xdotool, xwininfo, AT-SPI),
// and the desktop's style preference comes from a desktop portal on the
// session bus (fake-portal.py, which speaks the portal's Settings interface).
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { makeFakeBrowser } from "./fake-browser.mjs";
import { appBinary, buildDir, launchApp, sleep, startApp, until } from "./harness.mjs";
import { RETURN_PORT, keyringClear, portAnswers, requireKeyring, startService, waitUntilClosed } from "./service.mjs";
import { startPortal } from "./portal.mjs";
import { connectClassWithPassword, openApp, selectOnly, signIn, signOut, waitForCount } from "./steps.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const TITLE = "Orvane Business Console";
// Debian's Python, which has the GObject bindings (python3-gi).
const PYTHON = "/usr/bin/python3";

function run(program, args, { timeout = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { encoding: "utf8", timeout }, (error, stdout, stderr) => {
      if (error && !(program === "xdotool" && args[0] === "search" && error.code === 1)) {
        reject(new Error(`${program} ${args.join(" ")}: ${stderr || error.message}`));
      } else resolve(stdout.trim());
    });
  });
}
const xdotool = (...args) => run("xdotool", args);

// The app's windows on the screen (GTK's hidden group leader carries the
// title too, but is never mapped), by their title: the app's name, alone or
// followed by the businesses the console shows.
const appWindows = async () =>
  (await xdotool("search", "--onlyvisible", "--name", `^${TITLE}( — .+)?$`)).split("\n").filter(Boolean);
const appWindow = async () => (await until(async () => (await appWindows())[0], "the app's window"));

// Keys as a person types them, into the window that has the focus.
async function press(window, ...keys) {
  await xdotool("windowfocus", "--sync", window);
  for (const key of keys) {
    await xdotool("key", key);
    await sleep(100);
  }
}

async function geometry(window) {
  const text = await xdotool("getwindowgeometry", window);
  const [, x, y] = /Position: (-?\d+),(-?\d+)/.exec(text);
  const [, width, height] = /Geometry: (\d+)x(\d+)/.exec(text);
  return { x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
}

const focusedWindow = () => xdotool("getwindowfocus");

// The colour of one pixel of the window, as hex digits.
async function pixel(window, x, y) {
  const at = await geometry(window);
  const text = await run("import", ["-window", "root", "-crop", `1x1+${at.x + x}+${at.y + y}`, "+repage", "-depth", "8", "txt:-"]);
  return /#([0-9A-F]{6})/i.exec(text)[1].toLowerCase();
}

// As a window manager asks: a WM_DELETE_WINDOW message to the window.
const closeWindow = () => execFileSync(path.join(buildDir, "bin", "close-window"), [TITLE, "10"]);

// Top-level windows of the display in stacking order, top first.
async function stacking() {
  const text = await run("xwininfo", ["-root", "-children"]);
  return [...text.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => String(Number.parseInt(m[1], 16)));
}

// Menu windows on the screen (pop-up menus, not the tooltips a row's cell shows).
async function popups() {
  const shown = [];
  for (const id of await stacking()) {
    const info = await run("xwininfo", ["-id", id]);
    if (!/Map State: IsViewable/.test(info)) continue;
    if (/_NET_WM_WINDOW_TYPE_(POPUP|DROPDOWN)_MENU/.test(await run("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"]))) shown.push(id);
  }
  return shown;
}

const a11y = (what, pid) => run(PYTHON, [path.join(here, "a11y.py"), what, String(pid)]);
const menusShown = async (pid) => JSON.parse(await a11y("menus", pid));

// Another program's window, to take the focus from the app.
function otherProgram() {
  const child = spawn(
    PYTHON,
    [
      "-c",
      `import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk
w = Gtk.Window(title="Another program"); w.set_default_size(300, 200); w.connect("destroy", Gtk.main_quit); w.show_all(); Gtk.main()`,
    ],
    { stdio: "ignore" },
  );
  return {
    window: () => until(async () => (await xdotool("search", "--onlyvisible", "--name", "^Another program$")).split("\n")[0], "the other program's window"),
    stop: () => child.kill("SIGTERM"),
  };
}

const prefersDark = (app) => app.execute("return matchMedia('(prefers-color-scheme: dark)').matches;");

// Colours the page draws with, as computed: the window, a card and a heading.
const pageColours = (app) =>
  app.execute(`
    const colour = (selector, property) => getComputedStyle(document.querySelector(selector))[property];
    return {
      window: colour("html", "backgroundColor"),
      card: colour(".auth-card", "backgroundColor"),
      heading: colour(".page-title", "color"),
    };`);

// Signed in with Class connected (the service keeps a connection across starts).
async function openWorkspace(browser) {
  await keyringClear("auth-session");
  const app = await openApp(browser);
  await signIn(app, browser);
  await app.waitFor(
    `return !!document.querySelector('[data-testid="connect-panel"], [data-testid="workspace"]');`,
    "the connect panel or the workspace",
    20000,
  );
  if (await app.present("connect-panel")) await connectClassWithPassword(app);
  return app;
}

// The element with the keyboard focus, by its data-testid.
const focusedTestId = (app) => app.execute("return document.activeElement?.getAttribute('data-testid') ?? null;");

// A state folder of the test's own, so that starts of one test share it.
function stateFolder() {
  const folder = mkdtempSync(path.join(tmpdir(), "orvane-desktop-state-"));
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

// Starts the app as a person does (no driver of its own), with a driver attached.
async function launch(browser, env = {}) {
  await waitUntilClosed(RETURN_PORT);
  const running = await launchApp({ env: { ...browser.env, ...env } });
  const app = await running.attach();
  return { running, app };
}

describe("on the desktop", () => {
  let service;
  let browser;

  before(async () => {
    requireKeyring();
    service = await startService();
    browser = makeFakeBrowser();
  });
  after(async () => {
    await service?.stop();
    browser?.remove();
  });

  it("hands a second start over to the first, which comes to the front with the focus", async (t) => {
    const app = await openApp(browser);
    const other = otherProgram();
    try {
      const window = await appWindow();
      const otherWindow = await other.window();
      await xdotool("windowfocus", "--sync", otherWindow);
      assert.equal(await focusedWindow(), otherWindow);
      const before = await stacking();
      assert.ok(before.indexOf(otherWindow) < before.indexOf(window), "the other program's window is above the app's");

      const started = Date.now();
      const second = spawn(appBinary, [], { env: { ...process.env, ...browser.env }, stdio: "ignore" });
      const status = await new Promise((resolve) => second.once("exit", (code, signal) => resolve(signal ?? code)));
      const took = Date.now() - started;
      assert.equal(status, 0);
      assert.ok(took < 2000, `the second start took ${took} ms`);
      t.diagnostic(`the second start ended after ${took} ms`);

      await until(async () => (await focusedWindow()) === window, "the first window to take the focus");
      const order = await stacking();
      assert.ok(order.indexOf(window) < order.indexOf(otherWindow), "the app's window is above the other program's");
      assert.deepEqual(await appWindows(), [window]);
      // The first instance goes on as it was, with the return listener its own.
      assert.deepEqual(await app.invoke("app.version", {}), { ok: true, value: "0.2.7" });
      assert.equal(await portAnswers(RETURN_PORT), true);
    } finally {
      other.stop();
      await app.quit();
    }
  });

  it("opens the window as it was left: size, place and zoom", async () => {
    const state = stateFolder();
    let running;
    try {
      let app;
      ({ running, app } = await launch(browser, { XDG_STATE_HOME: state.folder }));
      let window = await appWindow();
      assert.deepEqual(await geometry(window), { x: 0, y: 0, width: 920, height: 700 });
      // As a window manager resizes and moves it for the user.
      await xdotool("windowsize", "--sync", window, "1000", "760");
      await xdotool("windowmove", "--sync", window, "120", "90");
      await app.waitFor("return window.innerWidth === 1000 && window.innerHeight === 760;", "the page at 1000x760");
      await press(window, "ctrl+plus");
      await app.waitFor("return window.innerWidth === 909;", "the page zoomed to 110 %");
      await press(window, "ctrl+q");
      assert.equal(await running.exited, 0);
      await running.stop();
      const kept = readFileSync(path.join(state.folder, "orvane-business-console", "state.ini"), "utf8");
      assert.match(kept, /^\[window\]\nwidth=1000\nheight=760\nx=120\ny=90\nmaximized=false\nzoom=1.1\d*\n/m);

      ({ running, app } = await launch(browser, { XDG_STATE_HOME: state.folder }));
      window = await appWindow();
      assert.deepEqual(await geometry(window), { x: 120, y: 90, width: 1000, height: 760 });
      await app.waitFor("return window.innerWidth === 909;", "the page at 110 % again");
      await press(window, "ctrl+0");
      await app.waitFor("return window.innerWidth === 1000;", "the page at 100 %");
      await press(window, "ctrl+w");
      assert.equal(await running.exited, 0);
    } finally {
      await running?.stop();
      state.remove();
    }
  });

  it("follows the desktop's light or dark preference, live, and paints the window to match", async () => {
    const portal = await startPortal(1);
    let app;
    try {
      app = await startApp({ env: browser.env });
      const window = await appWindow();
      assert.equal(await prefersDark(app), true);
      // The page draws with the dark set, its window the colour the shell paints first.
      assert.deepEqual(await pageColours(app), { window: "rgb(17, 24, 39)", card: "rgb(26, 34, 48)", heading: "rgb(243, 244, 246)" });
      await until(async () => (await pixel(window, 5, 120)) === "111827", "the page's dark background");
      // With the page's own background taken away, what shows is the colour
      // the window is painted in before the page paints (the one at start is
      // the visual suite's first-frames test). A page that declared a colour
      // scheme has the engine paint a canvas of its own under it until the
      // shell paints the view again, which it does at each change of style.
      await app.execute(`
        const style = document.createElement("style");
        style.textContent = "html, body, #root { background: transparent !important; } html { color-scheme: normal !important; } #root { visibility: hidden; }";
        document.head.append(style);
        window.__schemes = [];
        const channel = window.__orvane.channel((message) => window.__schemes.push(message));
        window.__orvane.invoke("event.listen", { event: "color-scheme-changed", handler: channel });`);

      await portal.set(2);
      await app.waitFor("return !matchMedia('(prefers-color-scheme: dark)').matches;", "the page to turn light");
      await until(async () => (await pixel(window, 5, 120)) === "f3f4f6", "the window's light background");
      // The page's colours follow at once, without a reload.
      const light = await pageColours(app);
      assert.deepEqual({ card: light.card, heading: light.heading }, { card: "rgb(255, 255, 255)", heading: "rgb(15, 23, 42)" });
      // No preference: the GTK theme decides, and Adwaita is light.
      await portal.set(0);
      await portal.set(1);
      await app.waitFor("return matchMedia('(prefers-color-scheme: dark)').matches;", "the page to turn dark again");
      await until(async () => (await pixel(window, 5, 120)) === "111827", "the window's dark background");
      assert.deepEqual(await app.execute("return window.__schemes;"), [{ dark: false }, { dark: true }]);
    } finally {
      await app?.quit();
      await portal.stop();
    }

    // Without a portal, a dark GTK theme is the desktop's preference.
    app = await startApp({ env: { ...browser.env, GTK_THEME: "Adwaita:dark" } });
    try {
      assert.equal(await prefersDark(app), true);
    } finally {
      await app.quit();
    }
  });

  it("asks the page before it closes, and the page decides", async () => {
    const { running, app } = await launch(browser);
    try {
      const window = await appWindow();
      // The test's script stands in for the console's listener, which quits at once.
      await app.session.executeAsync(`
        const done = arguments[arguments.length - 1];
        window.__closeRequests = 0;
        window.__keys = [];
        addEventListener("keydown", (event) => window.__keys.push(event.key));
        const channel = window.__orvane.channel(() => { window.__closeRequests += 1; });
        window.__orvane.invoke("event.listen", { event: "close-requested", handler: channel }).then(async (mine) => {
          for (let id = 1; id < mine; id += 1) await window.__orvane.invoke("event.unlisten", { id });
          done();
        });`);
      await press(window, "ctrl+q");
      await app.waitFor("return window.__closeRequests === 1;", "the page to hear Ctrl+Q");
      await press(window, "ctrl+w");
      await app.waitFor("return window.__closeRequests === 2;", "the page to hear Ctrl+W");
      closeWindow();
      await app.waitFor("return window.__closeRequests === 3;", "the page to hear the window's close button");
      // Longer than the shell waits for a page that does not answer at all.
      await sleep(6500);
      assert.equal(running.exitStatus(), null, "the app still runs");
      assert.deepEqual(await appWindows(), [window]);
      assert.deepEqual(await app.execute("return window.__keys;"), ["Control", "Control"], "the page saw no Q or W");
      // The page's word: quit.
      app.execute(`window.__orvane.invoke("process.exit", { code: 0 });`).catch(() => {});
      assert.equal(await running.exited, 0);
    } finally {
      await running.stop();
    }
  });

  it("closes at once when the page does not listen, and after a while when its script is stuck", async (t) => {
    let { running, app } = await launch(browser);
    try {
      await app.session.executeAsync(`
        const done = arguments[arguments.length - 1];
        window.__orvane.invoke("event.listen", { event: "color-scheme-changed", handler: 1 }).then(async (mine) => {
          for (let id = 1; id <= mine; id += 1) await window.__orvane.invoke("event.unlisten", { id });
          done();
        });`);
      await press(await appWindow(), "ctrl+w");
      assert.equal(await running.exited, 0);
    } finally {
      await running.stop();
    }

    ({ running, app } = await launch(browser));
    try {
      await appWindow();
      app.execute("setTimeout(() => { for (const end = Date.now() + 120000; Date.now() < end; ); }, 100);").catch(() => {});
      await sleep(500);
      const asked = Date.now();
      closeWindow();
      assert.equal(await running.exited, 0);
      const took = Date.now() - asked;
      assert.ok(took < 15000, `closed after ${took} ms`);
      t.diagnostic(`the window of the stuck page closed after ${took} ms`);
    } finally {
      await running.stop();
    }
  });

  it("passes F5, Ctrl+R, Ctrl+F and Escape to the page, which the web engine never reloads", async () => {
    const app = await startApp({ env: browser.env });
    try {
      const window = await appWindow();
      await app.execute(`
        window.__keys = [];
        window.__sameDocument = true;
        addEventListener("keydown", (event) => {
          if (!["Control", "Shift"].includes(event.key)) window.__keys.push((event.ctrlKey ? "Ctrl+" : "") + event.key);
        });`);
      await press(window, "F5", "ctrl+r", "ctrl+f", "Escape", "ctrl+plus", "ctrl+minus", "ctrl+0");
      await app.waitFor("return window.__keys.length >= 4;", "the page's keys");
      await sleep(300);
      assert.deepEqual(await app.execute("return window.__keys;"), ["F5", "Ctrl+r", "Ctrl+f", "Escape"]);
      assert.equal(await app.execute("return window.__sameDocument;"), true);
    } finally {
      await app.quit();
    }
  });

  it("finds with Ctrl+F, reloads the data shown with Ctrl+R and F5, and closes the account menu with Escape", async () => {
    const app = await openWorkspace(browser);
    try {
      const window = await appWindow();
      await selectOnly(app, []);
      await app.execute("window.__sameDocument = true; document.activeElement?.blur();");

      // No business selected: the business search; one selected: the entity search.
      await press(window, "ctrl+f");
      await app.waitFor(`return document.activeElement?.getAttribute("data-testid") === "business-search";`, "the business search to take the focus");
      await selectOnly(app, ["EVE05"]);
      await waitForCount(app, "9 entities");
      await app.execute("document.activeElement?.blur();");
      await press(window, "ctrl+f");
      await app.waitFor(`return document.activeElement?.getAttribute("data-testid") === "entity-search";`, "the entity search to take the focus");
      // The search is typed into straight away, and Ctrl+F again selects what was typed.
      await press(window, "s", "f", "0", "0", "0", "3");
      await app.waitFor(`return document.querySelector('[data-testid="entity-count"]').textContent === "1 entity";`, "the search to filter");
      await press(window, "ctrl+f", "BackSpace");
      await waitForCount(app, "9 entities");

      // Ctrl+R, from the search field: the profile and the list are asked for again (the service answers otherwise this once).
      await service.control("/__test/faults", { method: "GET", path: "/me", status: 200, body: { email: "reloaded@orvane.test" } });
      await service.control("/__test/faults", {
        method: "GET",
        path: "/api/class/businesses/EVE05/funds",
        status: 200,
        body: { funds: [{ fundId: "EVESF0001", fundName: "Haddad Family Trust", entityType: "Trust", status: "Pending Setup" }] },
      });
      await press(window, "ctrl+r");
      await waitForCount(app, "1 entity");
      await app.click("account-menu-button");
      await app.waitFor(
        `return document.querySelector('[data-testid="account-menu-email"]')?.textContent === "reloaded@orvane.test";`,
        "the reloaded profile in the account menu",
      );

      // Escape closes the menu and gives the focus back to its button.
      assert.equal(await focusedTestId(app), "manage-account");
      await press(window, "Escape");
      await app.waitFor(`return !document.querySelector('[data-testid="account-menu"]');`, "the account menu to close");
      assert.equal(await focusedTestId(app), "account-menu-button");

      // F5: the business directory too (renamed this once), and the list as the service now has it.
      const renamed = { businessCode: "EVE05", businessName: "Evergreen Trustees (renamed)" };
      await service.control("/__test/faults", {
        method: "GET",
        path: "/api/class/businesses",
        status: 200,
        body: { businesses: [{ ...renamed, permissions: { canReadFunds: true, canUpdateFunds: true } }], reconnectRequiredBusinesses: [], activeBusiness: renamed },
      });
      await press(window, "F5");
      await app.waitFor(`return document.querySelector('[data-testid="business-count"]').textContent === "1";`, "the reloaded directory");
      await waitForCount(app, "9 entities");
      await until(async () => (await xdotool("getwindowname", window)) === `${TITLE} — Evergreen Trustees (renamed)`, "the window's title to name the renamed business");

      // The page itself was never loaded again.
      assert.equal(await app.execute("return window.__sameDocument === true;"), true);
    } finally {
      await app.quit();
    }
  });

  it("lists the keyboard shortcuts from the account menu and closes the list with Escape", async () => {
    const app = await openWorkspace(browser);
    try {
      const window = await appWindow();
      await app.click("account-menu-button");
      await app.click("show-shortcuts");
      const rows = await app.execute(
        `return [...document.querySelectorAll('[data-testid="shortcuts-dialog"] tr')].map((row) => row.textContent);`,
      );
      assert.deepEqual(rows.slice(0, 2), ["Ctrl+FSearch entities (businesses when none is selected)", "Ctrl+R or F5Reload the data shown"]);
      assert.equal(rows.length, 7);
      // Modal: Ctrl+F does not reach the search behind it.
      await press(window, "ctrl+f");
      assert.equal(await focusedTestId(app), "shortcuts-close");
      await press(window, "Escape");
      await app.waitFor(`return !document.querySelector('[data-testid="shortcuts-dialog"]');`, "the shortcuts to close");
      assert.equal(await focusedTestId(app), "account-menu-button");
    } finally {
      await app.quit();
    }
  });

  it("names the selected business, or how many, in the window's title", async () => {
    const app = await openWorkspace(browser);
    try {
      const window = await appWindow();
      const title = (expected) => until(async () => (await xdotool("getwindowname", window)) === expected, `the title "${expected}"`);
      await selectOnly(app, []);
      await title(TITLE);
      await selectOnly(app, ["EVE05"]);
      await title(`${TITLE} — Evergreen Trustees`);
      await selectOnly(app, ["EVE05", "FOR06"]);
      await title(`${TITLE} — 2 businesses`);
      await signOut(app);
      await title(TITLE);
    } finally {
      await app.quit();
    }
  });

  it("zooms from 50 % to 200 % by Ctrl+minus and Ctrl+plus", async () => {
    const app = await startApp({ env: browser.env });
    try {
      const window = await appWindow();
      await press(window, ...Array(8).fill("ctrl+minus"));
      await app.waitFor("return window.innerWidth === 1840;", "the page at 50 %");
      await press(window, ...Array(12).fill("ctrl+plus"));
      await app.waitFor("return window.innerWidth === 460;", "the page at 200 %");
      await press(window, "ctrl+equal", "ctrl+KP_Add");
      await sleep(300);
      assert.equal(await app.execute("return window.innerWidth;"), 460);
      await press(window, "ctrl+KP_0");
      await app.waitFor("return window.innerWidth === 920;", "the page at 100 %");
    } finally {
      await app.quit();
    }
  });

  it("offers only editing items in the context menu: the row's own menu on a row, Copy over selected text", async () => {
    const app = await openWorkspace(browser);
    try {
      await selectOnly(app, ["EVE05"]);
      await waitForCount(app, "9 entities");
      const [pid] = app.pids();
      const window = await appWindow();
      const centre = (selector) =>
        app.execute(
          `const element = document.querySelector(arguments[0]);
           element.scrollIntoView({ block: "center" });
           const box = element.getBoundingClientRect();
           return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
          selector,
        );
      const rightClick = async ([x, y]) => {
        await xdotool("mousemove", "--window", window, String(x), String(y));
        await xdotool("click", "3");
      };
      const firstCell = "tr[data-entity-key] td";
      const rowOnScreen = await centre(firstCell);
      assert.equal(
        await app.execute("return document.elementFromPoint(...arguments).closest('td') === document.querySelector(arguments[2]);", ...rowOnScreen, firstCell),
        true,
      );

      // On a row: none of the engine's items (a reload there would restart
      // the console), only the row's own menu, which the page shows.
      await rightClick(rowOnScreen);
      await until(async () => (await menusShown(pid)).length === 1, "the row menu");
      assert.deepEqual(await menusShown(pid), [["Open", "Copy row", "Copy code"]]);
      await xdotool("key", "Escape");
      await until(async () => (await menusShown(pid)).length === 0, "the row menu to close");
      assert.deepEqual(await popups(), []);
      assert.equal(await app.present("entity-details"), false);

      // Over text the user selected: Copy, and it copies.
      await app.execute(
        `const range = document.createRange();
         range.selectNodeContents(document.querySelector(arguments[0]));
         getSelection().removeAllRanges();
         getSelection().addRange(range);`,
        firstCell,
      );
      const selected = await app.execute("return getSelection().toString();");
      await rightClick(
        await app.execute(`const box = getSelection().getRangeAt(0).getBoundingClientRect();
                           return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`),
      );
      await until(async () => (await menusShown(pid)).length === 1, "the context menu");
      assert.deepEqual(await menusShown(pid), [["Copy"]]);
      await xdotool("key", "Down");
      await xdotool("key", "Return");
      await until(async () => (await menusShown(pid)).length === 0, "the menu to close");

      // In a text field: the four editing items; Paste puts in what Copy took.
      await app.click("entity-search");
      await rightClick(await centre('[data-testid="entity-search"]'));
      await until(async () => (await menusShown(pid)).length === 1, "the text field's menu");
      assert.deepEqual(await menusShown(pid), [["Cut", "Copy", "Paste", "Select All"]]);
      for (const key of ["Down", "Down", "Down", "Return"]) await xdotool("key", key);
      await app.waitFor(
        `return document.querySelector('[data-testid="entity-search"]').value === ${JSON.stringify(selected)};`,
        "the copied text in the search field",
      );
    } finally {
      await app.quit();
    }
  });

  it("shows the page's own menu and answers the item chosen", async () => {
    const app = await startApp({ env: browser.env });
    try {
      const [pid] = app.pids();
      const window = await appWindow();
      const place = await geometry(window);
      const popup = (args) =>
        app.execute(
          `window.__answer = undefined;
           window.__orvane.invoke("menu.popup", arguments[0]).then(
             (value) => { window.__answer = { value }; },
             (error) => { window.__answer = { error }; });`,
          args,
        );
      const answer = () => app.waitFor("return window.__answer;", "the menu's answer");
      const items = [
        { id: "copy-row", label: "Copy row" },
        { id: "copy-code", label: "Copy code" },
      ];

      // At the pointer, chosen with the keys.
      await xdotool("mousemove", "--window", window, "300", "200");
      await popup({ items });
      await until(async () => (await menusShown(pid)).length === 1, "the page's menu");
      assert.deepEqual(await menusShown(pid), [["Copy row", "Copy code"]]);
      const near = async (x, y) => {
        const [menu] = await popups();
        const at = await geometry(menu);
        assert.ok(Math.abs(at.x - x) <= 2 && Math.abs(at.y - y) <= 2, `the menu at ${at.x},${at.y}, not ${x},${y}`);
      };
      await near(place.x + 300, place.y + 200);
      for (const key of ["Down", "Down", "Return"]) await xdotool("key", key);
      assert.deepEqual(await answer(), { value: "copy-code" });

      // Dismissed.
      await popup({ items });
      await until(async () => (await menusShown(pid)).length === 1, "the page's menu");
      await xdotool("key", "Escape");
      assert.deepEqual(await answer(), { value: null });

      // Opened from the keyboard at a place in the page: its first item is selected.
      await popup({ items, x: 40, y: 60 });
      await until(async () => (await menusShown(pid)).length === 1, "the page's menu");
      await near(place.x + 40, place.y + 60);
      await xdotool("key", "Return");
      assert.deepEqual(await answer(), { value: "copy-row" });
    } finally {
      await app.quit();
    }
  });

  it("is named Orvane Business Console to screen readers and the window system, and the console names its window", async () => {
    const app = await startApp({ env: browser.env });
    try {
      const [pid] = app.pids();
      const window = await appWindow();
      assert.equal(await a11y("name", pid), TITLE);
      const entry = readFileSync(path.join(root, "apps/desktop/shell/linux/com.orvane.console.desktop.desktop"), "utf8");
      const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)[1];
      assert.equal(await run("xprop", ["-id", window, "WM_CLASS"]), `WM_CLASS(STRING) = "${wmClass}", "${wmClass}"`);
      assert.equal(
        await run("xprop", ["-id", window, "_GTK_APPLICATION_ID"]),
        '_GTK_APPLICATION_ID(UTF8_STRING) = "com.orvane.console.desktop"',
      );

      const named = `${TITLE} — Alpha Holdings`;
      assert.deepEqual(await app.invoke("window.set_title", { title: named }), { ok: true, value: null });
      assert.equal(await xdotool("getwindowname", window), named);
      assert.deepEqual(await app.invoke("window.set_title", { title: "two\nlines" }), {
        ok: false,
        error: "window.set_title needs a title of 1 to 200 characters without control characters.",
      });
      assert.equal(await xdotool("getwindowname", window), named);
    } finally {
      await app.quit();
    }
  });
});
