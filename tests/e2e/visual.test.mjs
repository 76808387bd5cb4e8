// The console's look and accessibility, end to end: every screen of the real
// app at four window sizes, in the desktop's light and dark style, compared
// with its committed reference image and audited with axe-core; the layout's
// computed styles per size; and the screens walked with the keyboard alone.
//
// A screen is a row of SCREENS: what the service does, whether the user signs
// in, and what to do before each capture. Add a row for a new screen and write
// its references with ORVANE_UPDATE_SCREENSHOTS=1. The style comes from a
// desktop portal (portal.mjs), as a desktop whose user chose light or dark.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { makeFakeBrowser } from "./fake-browser.mjs";
import { appBinary, sleep, startApp } from "./harness.mjs";
import {
  CALLBACK_PORT,
  DEMO_EMAIL,
  RETURN_PORT,
  SERVICE_URL,
  keyringClear,
  requireKeyring,
  startService,
  waitUntilClosed,
} from "./service.mjs";
import { COLOR_SCHEME, startPortal } from "./portal.mjs";
import { endSignedIn } from "./signed-in.mjs";
import {
  INVITE_TEXT,
  connectClassWithPassword,
  openRowByKeyboard,
  pressSignIn,
  selectOnly,
  signIn,
  signedOutNotice,
  waitForCount,
} from "./steps.mjs";
import {
  SIZES,
  auditPage,
  focusIndicatorShown,
  focused,
  matchReference,
  pressKeys,
  resize,
  tabTo,
  typeKeys,
  writeGtkSettings,
} from "./visual.mjs";

const FEED = "/desktop-updates/latest.json";
const PACKAGE = "/desktop-updates/orvane-business-console_9.9.9.tar.gz";
const arch = execFileSync("uname", ["-m"], { encoding: "utf8" }).trim();
// A feed offering 9.9.9; its package is never installed (the download is held or refused).
const OFFER = {
  version: "9.9.9",
  notes: "",
  pub_date: "2026-01-01T00:00:00Z",
  platforms: Object.fromEntries(
    [`linux-${arch}-app`, `linux-${arch}`].map((key) => [key, { url: `${SERVICE_URL}${PACKAGE}`, signature: "unsigned" }]),
  ),
};
// Longer than four captures, shorter than the update check's 30 s limit.
const HOLD_MS = 25000;

const noticeText = (app) =>
  app.execute(`const n = document.querySelector('[data-testid="update-notice"]'); return n && n.textContent;`);
const bannerGone = (app) =>
  app.waitFor(`return !document.querySelector('[data-testid="update-banner-region"]');`, "the update banner to empty", 40000);

// The details form's sync time is when the service seeded its demo data, so
// it differs from run to run: the capture shows a fixed time in its place.
async function detailsReady(app) {
  await bannerGone(app);
  // The service stamps Last Synced At with the time of the run: the capture
  // leaves that one value out (its text drawn transparent; a re-render of the
  // dialog cannot bring it back, as it could a changed value).
  const found = await app.execute(
    `if (!document.getElementById("visual-test-no-sync-time")) {
       const style = document.createElement("style");
       style.id = "visual-test-no-sync-time";
       style.textContent = '.entity-modal input[data-path="Link.LastSyncedAt"] { color: transparent !important; }';
       document.head.append(style);
     }
     return !!document.querySelector('.entity-modal input[data-path="Link.LastSyncedAt"]');`,
  );
  assert.ok(found, "no Last Synced At field in the details form");
}

// A screen's set-up: Class connected with the demo account, these businesses
// selected and, with `row`, that entity's details open.
const showEntities = (codes, count, row) => async ({ app }) => {
  await connectClassWithPassword(app);
  await selectOnly(app, codes);
  await waitForCount(app, count);
  if (row) await openRowByKeyboard(app, row);
};

// The dialog after Save refused a value that is no number: the field's
// message under it, the count in the actions bar; at each size the field
// stands in the middle of the panel, where the focus brought it.
const INVALID_FIELD = '.entity-modal input[data-path="Accounting.NetAssets"]';
async function showRefusedNumber(world) {
  await showEntities(["EVE05"], "9 entities", "EVE05:EVESF0001")(world);
  const { app } = world;
  await app.execute(`document.querySelector('${INVALID_FIELD}').focus();`);
  await pressKeys(app, "Control+a");
  await typeKeys(app, "1,250,000.50");
  await app.click("entity-save");
  await app.find("detail-field-error");
}
async function refusedNumberReady(app) {
  await detailsReady(app);
  await app.execute(`document.querySelector('${INVALID_FIELD}').closest(".detail-field-card").scrollIntoView({ block: "center" });`);
}

const SCREENS = [
  { name: "signed-out", ready: bannerGone },
  {
    name: "signed-out-support-line",
    async setUp({ app, service, browser }) {
      await bannerGone(app);
      await service.control("/__test/users/approval", { approved: false });
      await pressSignIn(app, browser);
      await app.find("support-contact", 30000);
      assert.equal(await signedOutNotice(app), INVITE_TEXT);
    },
  },
  {
    name: "update-checking",
    service: (service) => service.control("/__test/delays", { method: "GET", path: FEED, delayMs: HOLD_MS, count: 1 }),
    ready: (app) => app.find("update-notice"),
  },
  {
    name: "update-available",
    service: (service) => service.control("/__test/faults", { method: "GET", path: FEED, status: 200, body: OFFER, count: 50 }),
    ready: (app) => app.find("install-update", 40000),
  },
  {
    name: "update-downloading",
    async service(service) {
      await service.control("/__test/faults", { method: "GET", path: FEED, status: 200, body: OFFER, count: 50 });
      await service.control("/__test/delays", { method: "GET", path: PACKAGE, delayMs: HOLD_MS, count: 1 });
    },
    async setUp({ app }) {
      await app.click("install-update", 40000);
      await app.find("update-progress");
    },
  },
  {
    name: "update-error",
    async service(service) {
      await service.control("/__test/faults", { method: "GET", path: FEED, status: 200, body: OFFER, count: 50 });
      await service.control("/__test/faults", { method: "GET", path: PACKAGE, status: 404, body: { error: "Not found" } });
    },
    async setUp({ app }) {
      await app.click("install-update", 40000);
      await app.waitFor(`return !!document.querySelector('.update-notice-error');`, "the update error notice", 30000);
    },
  },
  // Signed in, Class not connected: the connect panel in each mode.
  { name: "connect-oauth", signIn: true, ready: (app) => Promise.all([bannerGone(app), app.find("class-oauth-connect", 20000)]) },
  {
    name: "connect-password",
    signIn: true,
    async setUp({ app }) {
      await app.click("connect-mode-password", 20000);
      await app.find("class-username");
    },
    ready: bannerGone,
  },
  // Class connected: the workspace listing one business, then two.
  {
    name: "workspace-one-business",
    signIn: true,
    setUp: showEntities(["EVE05"], "9 entities"),
    ready: bannerGone,
  },
  {
    name: "workspace-several-businesses",
    signIn: true,
    setUp: showEntities(["EVE05", "FOR06"], "14 entities across 2 businesses"),
    ready: bannerGone,
  },
  // The details dialog of an entity the user may edit, of one in a read-only
  // business, with a value Save refused, and of a record locked at Class.
  {
    name: "details-editable",
    signIn: true,
    setUp: showEntities(["EVE05"], "9 entities", "EVE05:EVESF0001"),
    ready: detailsReady,
  },
  {
    name: "details-read-only",
    signIn: true,
    setUp: showEntities(["BET02"], "12 entities", "BET02:BETSF0001"),
    ready: detailsReady,
  },
  {
    name: "details-invalid-field",
    signIn: true,
    setUp: showRefusedNumber,
    ready: refusedNumberReady,
  },
  // A record locked at Class: the notice at the top, every field read only.
  {
    name: "details-locked",
    signIn: true,
    async setUp(world) {
      await showEntities(["EVE05"], "9 entities", "EVE05:EVESF0004")(world);
      await world.app.find("entity-details-locked");
    },
    ready: detailsReady,
  },
  {
    name: "account-menu",
    signIn: true,
    async ready(app) {
      await bannerGone(app);
      if (!(await app.present("account-menu"))) await app.click("account-menu-button");
      await app.find("account-menu-email");
    },
  },
  {
    name: "keyboard-shortcuts",
    signIn: true,
    async ready(app) {
      await bannerGone(app);
      if (!(await app.present("shortcuts-dialog"))) {
        await app.click("account-menu-button");
        await app.click("show-shortcuts");
      }
      await app.find("shortcuts-dialog");
    },
  },
  {
    name: "update-up-to-date",
    signIn: true,
    // The notice stays five seconds: each size asks again.
    async ready(app) {
      await bannerGone(app);
      await app.click("account-menu-button");
      await app.click("check-for-updates");
      await app.waitFor(
        `const n = document.querySelector('[data-testid="update-notice"]'); return n && n.textContent.startsWith("You are on");`,
        "the up-to-date notice",
        40000,
      );
    },
  },
];

// Starts the app for a screen: reduced motion (no spinner or progress stripe
// caught mid-turn), the scripted browser, the desktop's style, and the user
// signed in when asked.
async function openScreen(screen, service, browser, { portal, scheme = "light" } = {}) {
  await service.reset();
  await keyringClear("auth-session");
  await screen.service?.(service);
  await portal?.set(COLOR_SCHEME[scheme]);
  await waitUntilClosed(RETURN_PORT);
  const app = await startApp({ env: browser.env });
  await app.waitFor(`return !!document.querySelector('[data-testid="signed-out-screen"]');`, "the signed-out screen");
  const dark = await app.execute("return matchMedia('(prefers-color-scheme: dark)').matches;");
  assert.equal(dark, scheme === "dark", `the page does not see the desktop's ${scheme} style`);
  if (screen.signIn) await signIn(app, browser);
  await screen.setUp?.({ app, service, browser });
  return app;
}

describe("visual design and accessibility", () => {
  let service;
  let browser;
  let portal;

  before(async () => {
    requireKeyring();
    service = await startService();
    browser = makeFakeBrowser();
    writeGtkSettings(browser.env, { "gtk-enable-animations": false, "gtk-overlay-scrolling": false });
    portal = await startPortal(COLOR_SCHEME.light);
  });
  after(async () => {
    // Requests the service still delays are dropped at once.
    await service?.kill();
    await endSignedIn({ service, browser });
    await portal?.stop();
  });

  // Each screen in each style: references NAME-WxH.png (light) and NAME-dark-WxH.png.
  const styles = [
    ["light", ""],
    ["dark", "-dark"],
  ];
  for (const [scheme, suffix] of styles) for (const screen of SCREENS) {
    it(`draws "${screen.name}" in ${scheme} as its references at every size, with no serious accessibility violation`, async () => {
      const app = await openScreen(screen, service, browser, { portal, scheme });
      try {
        const problems = [];
        for (const [width, height] of SIZES) {
          await resize(app, width, height);
          await screen.ready?.(app);
          try {
            await matchReference(app, `${screen.name}${suffix}-${width}x${height}`);
          } catch (error) {
            problems.push(error.message);
          }
          for (const violation of await auditPage(app)) problems.push(`${width}x${height} ${violation}`);
        }
        assert.deepEqual(problems, []);
      } finally {
        // The service keeps a Class connection across app starts: the next screen starts unconnected.
        if (await app.present("entity-details")) {
          // Unsaved edits would make the disconnect ask first.
          if (await app.execute(`return !document.querySelector('[data-testid="entity-discard"]').disabled;`)) {
            await app.click("entity-discard");
          }
          await app.click("entity-details-close");
        }
        if (await app.present("class-disconnect")) {
          await app.click("class-disconnect");
          await app.find("connect-panel", 10000);
        }
        await app.quit();
      }
    });
  }

  // [window size, expected computed values] on the signed-in connect screen.
  const layouts = [
    [[1280, 800], { column: 1120, marginTop: 16, cardRadius: 14.4, cardPadding: 16, pageScrolls: false }],
    [[920, 700], { column: 904, marginTop: 11.2, cardRadius: 12.8, cardPadding: 14.4, pageScrolls: false }],
    [[600, 700], { column: 584, marginTop: 11.2, cardRadius: 12.8, cardPadding: 14.4, pageScrolls: false }],
    [[1100, 600], { column: 1068, marginTop: 9.6, cardRadius: 14.4, cardPadding: 16, pageScrolls: false }],
    [[440, 500], { column: 424, marginTop: 9.6, cardRadius: 12.8, cardPadding: 14.4, pageScrolls: true }],
    // The wide breakpoint on either side of 1500px (wider than the display: X lets a window be).
    [[1499, 900], { column: 1120, marginTop: 16, cardRadius: 14.4, cardPadding: 16, pageScrolls: false }],
    [[1500, 900], { column: 1280, marginTop: 16, cardRadius: 14.4, cardPadding: 16, pageScrolls: false }],
    [[1800, 900], { column: 1280, marginTop: 16, cardRadius: 14.4, cardPadding: 16, pageScrolls: false }],
  ];
  it("lays the signed-in page out by the breakpoints, with no document scroll and reduced motion honoured", async () => {
    const app = await openScreen({ signIn: true }, service, browser, { portal });
    try {
      for (const [[width, height], expected] of layouts) {
        await resize(app, width, height);
        const seen = await app.execute(`
          const shell = document.querySelector(".app-shell");
          const card = getComputedStyle(document.querySelector(".hero-card"));
          const page = document.querySelector(".desktop-app-page");
          // Lengths to a tenth of a pixel: layout works in 1/64 px.
          const px = (value) => Math.round(parseFloat(value) * 10) / 10;
          return {
            // Measured against the window: a page that scrolls gives its scroll bar's width to the bar.
            column: px(shell.getBoundingClientRect().width + (page.offsetWidth - page.clientWidth)),
            marginTop: px(getComputedStyle(shell).marginTop),
            cardRadius: px(card.borderTopLeftRadius),
            cardPadding: px(card.paddingTop),
            // The page area scrolls only when the content cannot shrink to fit (low windows).
            pageScrolls: page.scrollHeight > page.clientHeight,
            documentScroll: document.documentElement.scrollHeight - window.innerHeight,
            pageBottom: Math.round(page.getBoundingClientRect().bottom),
            reducedMotion: matchMedia("(prefers-reduced-motion: reduce)").matches,
            footerLink: getComputedStyle(document.querySelector(".app-legal-footer a")).color,
          };`);
        assert.deepEqual(
          {
            column: seen.column,
            marginTop: seen.marginTop,
            cardRadius: seen.cardRadius,
            cardPadding: seen.cardPadding,
            pageScrolls: seen.pageScrolls,
          },
          expected,
          `${width}x${height}`,
        );
        assert.equal(seen.documentScroll, 0, `${width}x${height}: the document itself scrolls`);
        assert.equal(seen.pageBottom, height, `${width}x${height}: the page does not fill the window`);
        assert.equal(seen.reducedMotion, true);
        assert.equal(seen.footerLink, "rgb(97, 113, 136)");
      }
    } finally {
      await app.quit();
    }
  });

  for (const [scheme, background] of [
    ["light", "f3f4f6"],
    ["dark", "111827"],
  ]) it(`paints the window in the page's ${scheme} background colour from its first frame`, async () => {
    await service.reset();
    await portal.set(COLOR_SCHEME[scheme]);
    await waitUntilClosed(RETURN_PORT);
    // A point of the window that the page leaves as background (left of the card, under the top bar).
    const probe = () =>
      execFileSync("import", ["-window", "root", "-crop", "1x1+5+120", "+repage", "-depth", "8", "txt:-"], { encoding: "utf8" })
        .trim()
        .split("\n")
        .at(-1)
        .match(/#([0-9A-F]{6})/i)[1]
        .toLowerCase();
    const before = probe();
    // Started as a person starts it: without automation, which holds the page until a driver attaches.
    const running = spawn(appBinary, [], { env: { ...process.env, ...browser.env }, stdio: "ignore" });
    const exited = new Promise((resolve) => running.once("exit", resolve));
    try {
      const seen = [];
      const deadline = Date.now() + 20000;
      while (Date.now() < deadline && seen.filter((c) => c === background).length < 20) {
        const colour = probe();
        if (colour !== before) seen.push(colour);
        await sleep(10);
      }
      assert.ok(seen.length > 0, "the window never showed");
      assert.deepEqual([...new Set(seen)], [background]);
    } finally {
      running.kill("SIGTERM");
      await exited;
      await portal.set(COLOR_SCHEME.light);
    }
  });

  it("reaches every control of the signed-out screen by Tab, in reading order, each with a visible focus ring", async () => {
    const app = await openScreen({}, service, browser, { portal });
    try {
      await resize(app, 920, 700);
      const order = [];
      for (let i = 0; i < 5; i += 1) {
        await pressKeys(app, "Tab");
        order.push(await focused(app));
        assert.equal(await focusIndicatorShown(app), true, `no focus ring on ${order.at(-1)}`);
      }
      assert.deepEqual(order, ["environment-button", "sign-in-button", "sign-up-button", "privacy-link", "terms-link"]);
      await pressKeys(app, "Shift+Tab");
      assert.equal(await focused(app), "privacy-link");

      // The environment panel opens and closes from the keyboard, and Escape returns to its button.
      await pressKeys(app, "Shift+Tab", "Shift+Tab", "Shift+Tab", "Enter");
      await app.find("environment-panel");
      await pressKeys(app, "Escape");
      await app.waitFor(`return !document.querySelector('[data-testid="environment-panel"]');`, "the environment panel to close");
      assert.equal(await focused(app), "environment-button");
    } finally {
      await app.quit();
    }
  });

  it("works the account menu with keys alone and gives the focus back to its button when it closes", async () => {
    const app = await openScreen({ signIn: true }, service, browser, { portal });
    try {
      await bannerGone(app);
      // From the top bar's first control (the connect panel's controls follow the top bar).
      await app.execute(`document.querySelector('[data-testid="environment-button"]').focus();`);
      await pressKeys(app, "Tab");
      assert.equal(await focused(app), "account-menu-button");
      await pressKeys(app, "Enter");
      await app.find("account-menu");
      assert.equal(await focused(app), "manage-account");
      await pressKeys(app, "ArrowDown", "ArrowDown");
      assert.equal(await focused(app), "check-for-updates");
      await pressKeys(app, "ArrowUp");
      assert.equal(await focused(app), "delete-account");
      await pressKeys(app, "ArrowDown", "Enter");
      await app.find("update-notice", 40000);
      assert.equal(await app.present("account-menu"), false);
      assert.equal(await focused(app), "account-menu-button");
      assert.match(await noticeText(app), /^You are on|^Checking/);
    } finally {
      await app.quit();
    }
  });

  it("signs in, connects Class, finds an entity, edits and saves it with keys alone", async () => {
    const app = await openScreen({}, service, browser, { portal });
    try {
      await bannerGone(app);
      // Signed out: the sign-in button is the second stop; the browser part is the scripted browser's.
      await waitUntilClosed(CALLBACK_PORT);
      browser.setMode("sign-in", { email: DEMO_EMAIL });
      await tabTo(app, `el.dataset.testid === "sign-in-button"`, "the sign-in button");
      await pressKeys(app, "Enter");
      await app.find("connect-panel", 30000);

      // The connect panel: the mode tabs move with the arrow keys, then the fields and the button.
      await tabTo(app, `el.getAttribute("role") === "tab"`, "the connection mode tabs");
      assert.equal(await focused(app), "connect-mode-oauth");
      await pressKeys(app, "ArrowRight");
      assert.equal(await focused(app), "connect-mode-password");
      await app.waitFor(`return !!document.querySelector('[data-testid="class-username"]');`, "the password fields");
      await tabTo(app, `el.dataset.testid === "class-username"`, "the username field");
      await typeKeys(app, "demo");
      await pressKeys(app, "Tab");
      assert.equal(await focused(app), "class-password");
      await typeKeys(app, "demo");
      await tabTo(app, `el.dataset.testid === "class-password-connect"`, "the connect button");
      await pressKeys(app, "Enter");
      await app.find("workspace", 20000);

      // The business selector: Space presses the business's item.
      await tabTo(app, `el.dataset.code === "EVE05"`, "the EVE05 business", 60);
      await pressKeys(app, "Space");
      await waitForCount(app, "9 entities");

      // The search, then the one row it leaves; Enter opens it.
      await tabTo(app, `el.dataset.testid === "entity-search"`, "the entity search");
      await typeKeys(app, "EVESF0003");
      await waitForCount(app, "1 entity");
      // Past the export button and the column headers, the table is one stop: its row.
      await tabTo(app, `el.dataset.entityKey === "EVE05:EVESF0003"`, "the entity's row");
      assert.equal(await focusIndicatorShown(app), true, "no focus ring on the row");
      await pressKeys(app, "Enter");
      await app.find("entity-details", 20000);
      await app.waitFor(`return !!document.querySelector('.entity-modal input[data-path]');`, "the details form");
      await app.waitFor(`return !!document.activeElement?.closest('[data-testid="entity-details"]');`, "the focus in the dialog");

      // The focus starts in the first field that may be edited; the new name replaces the old.
      assert.equal(await app.execute("return document.activeElement.dataset.path;"), "FundDetails.Name");
      await pressKeys(app, "Control+a");
      await typeKeys(app, "Walked By Keyboard Trust");
      await tabTo(app, `el.dataset.testid === "entity-save"`, "the Save button", 60);
      assert.equal(await focusIndicatorShown(app), true, "no focus ring on Save");
      await pressKeys(app, "Enter");

      // A saved edit closes the dialog and gives the focus back to the row; the service holds the new name.
      await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the dialog to close after the save", 20000);
      assert.equal(await app.execute("return document.activeElement.dataset.entityKey;"), "EVE05:EVESF0003");
      const stored = service.fundDetails("EVE05", "EVESF0003");
      const data = stored?.Data ?? stored;
      assert.equal(data?.FundDetails?.Name, "Walked By Keyboard Trust", `the service holds ${JSON.stringify(stored)}`);

      // Opened again by Enter it shows the saved name; Escape closes it, and the focus is on the row again.
      await pressKeys(app, "Enter");
      await app.waitFor(
        `const input = document.querySelector('.entity-modal input[data-path="FundDetails.Name"]'); return !!input && input.value === "Walked By Keyboard Trust";`,
        "the details showing the saved name",
        20000,
      );
      // The dialog takes the keys once it has taken the focus.
      await app.waitFor(`return !!document.activeElement?.closest('[data-testid="entity-details"]');`, "the focus in the dialog");
      await pressKeys(app, "Escape");
      await app.waitFor(`return !document.querySelector('[data-testid="entity-details"]');`, "the dialog to close");
      assert.equal(await app.execute("return document.activeElement.dataset.entityKey;"), "EVE05:EVESF0003");
    } finally {
      if (await app.present("entity-details")) await app.click("entity-details-close");
      if (await app.present("class-disconnect")) {
        await app.click("class-disconnect");
        await app.find("connect-panel", 10000);
      }
      await app.quit();
    }
  });
});
