// A person's steps in the console, shared by the session tests, the headless
// `make run` and the sign-in benchmark.
import { CALLBACK_PORT, DEMO_EMAIL, RETURN_PORT, waitUntilClosed } from "./service.mjs";
import { startApp } from "./harness.mjs";

export const EXPIRED_TEXT =
  "Your Orvane desktop sign-in expired. Sign in again to continue. (This is separate from your Class connection.)";
export const INVITE_TEXT =
  "Your account is not approved for this app yet. Request access using the support email below.";
export const UNREACHABLE_TEXT = "Cannot reach the Orvane service. Check your connection.";
export const SUPPORT_LINE = "To request access, email support@orvane.test with your email and reason for access.";

// Starts the app once the previous one has let go of its fixed ports.
export async function openApp(browser) {
  await waitUntilClosed(RETURN_PORT);
  const app = await startApp({ env: browser.env });
  await app.waitFor(
    `return !!document.querySelector('[data-testid="signed-out-screen"], [data-testid="signed-in-screen"]');`,
    "the console's first screen",
  );
  return app;
}

// Presses "Sign in" (or whatever the primary button reads) and lets the
// scripted browser sign in as EMAIL on the service's page.
export async function pressSignIn(app, browser, { email = DEMO_EMAIL, mode = "sign-in" } = {}) {
  await waitUntilClosed(CALLBACK_PORT);
  browser.setMode(mode, { email });
  await app.click("sign-in-button");
}

export async function signIn(app, browser, options) {
  await pressSignIn(app, browser, options);
  await app.find("signed-in-screen", 30000);
  return profileEmail(app);
}

// Opens the account menu, reads the e-mail it shows and closes it again.
export async function profileEmail(app) {
  await app.click("account-menu-button");
  const email = await app.text("account-menu-email", 20000);
  await app.click("account-menu-button");
  return email;
}

// Opens the environment panel and reads its rows as [label, value] pairs.
export async function environmentRows(app) {
  await app.click("environment-button");
  await app.find("environment-panel");
  const rows = await app.execute(`
    return [...document.querySelectorAll('[data-testid="environment-panel"] .environment-row')]
      .map((row) => [row.querySelector('dt').textContent, row.querySelector('dd').textContent]);`);
  await app.click("environment-button");
  return rows;
}

// The signed-out screen's alert line, or null when there is none.
export function signedOutNotice(app) {
  return app.execute(`const n = document.querySelector('[data-testid="signed-out-notice"]'); return n && n.textContent;`);
}

// The business workspace: Class connected, businesses selected, entities opened.

export const SPACE = "\uE00D";
export const ESCAPE = "\uE00C";

// Selects what the field holds (Ctrl+A) and types over it; an empty text deletes it.
export async function typeInto(app, testId, text) {
  const id = await app.find(testId);
  await app.session.command("POST", `/element/${id}/value`, { text: "\uE009a" });
  await app.session.command("POST", `/element/${id}/value`, { text: "\uE003" + text });
}

// Presses a key on whatever has the keyboard focus, as a person would.
export async function pressKey(app, key) {
  await app.session.command("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
  });
  await app.session.command("DELETE", "/actions");
}

// Clicks a business of the selector by its code (the list lays out only the rows in view).
export async function toggleBusiness(app, code) {
  await app.execute(
    `const list = document.querySelector('[data-testid="business-list"]');
     const find = () => list.querySelector('[data-code="${code}"]');
     if (!find()) { list.scrollTop = list.scrollHeight; }
     find().click();`,
  );
}

export const waitForCount = (app, text, timeoutMs = 20000) =>
  app.waitFor(
    `const c = document.querySelector('[data-testid="entity-count"]');
     return c && c.textContent === ${JSON.stringify(text)} && !document.querySelector('[data-testid="entities-loading"]');`,
    `the count line "${text}"`,
    timeoutMs,
  );

export async function openRowByKeyboard(app, key) {
  await app.execute(`document.querySelector('tr[data-entity-key="${key}"]').focus();`);
  await pressKey(app, SPACE);
  await app.find("entity-details", 20000);
  await app.waitFor(`return !!document.querySelector('.entity-modal input[data-path]');`, "the details form");
}

export async function selectOnly(app, codes) {
  const selected = await app.execute(
    `return [...document.querySelectorAll('[data-testid="business-list"] .business-item[data-code][aria-pressed="true"]')].map((b) => b.dataset.code);`,
  );
  for (const code of selected) if (!codes.includes(code)) await toggleBusiness(app, code);
  for (const code of codes) if (!selected.includes(code)) await toggleBusiness(app, code);
}

// Connects Class with the demo account's username and password and waits for the workspace.
export async function connectClassWithPassword(app, { username = "demo", password = "demo" } = {}) {
  await app.find("connect-panel", 20000);
  await app.click("connect-mode-password");
  await typeInto(app, "class-username", username);
  await typeInto(app, "class-password", password);
  await app.click("class-password-connect");
  await app.find("workspace", 20000);
}

// The text a person reads in the element of a data-testid (null when absent).
export const readText = (app, testId) =>
  app.execute(`const e = document.querySelector('[data-testid="${testId}"]'); return e && e.textContent;`);

export const waitForBanner = (app, text, timeoutMs = 20000) =>
  app.waitFor(
    `const b = document.querySelector('[data-testid="status-banner"]'); return b && b.textContent === ${JSON.stringify(text)};`,
    `the banner "${text}"`,
    timeoutMs,
  );

// Signs out from the account menu and waits for the signed-out screen.
export async function signOut(app) {
  if (!(await app.present("account-menu"))) await app.click("account-menu-button");
  await app.click("sign-out");
  await app.find("signed-out-screen");
}

// The page's GET requests whose path ends with `pathEnd` still reach the
// service, but the page is given another answer, as from a service that
// answers so: the JSON text the page expression `bodyExpression` makes. The
// next such request only, or every one with { every: true }.
export const replaceAnswers = (app, pathEnd, bodyExpression, { every = false } = {}) =>
  app.execute(
    `const [pathEnd, every] = arguments;
     const body = ${bodyExpression};
     const fetchBefore = window.fetch;
     window.fetch = async (input, init) => {
       const path = new URL(String(input && input.url ? input.url : input)).pathname;
       if ((init || {}).method !== "GET" || !path.endsWith(pathEnd)) return fetchBefore.call(window, input, init);
       await fetchBefore.call(window, input, init);
       if (!every) window.fetch = fetchBefore;
       return new Response(body, { status: 200, headers: { "Content-Type": "application/json" } });
     };`,
    pathEnd,
    every,
  );

// Every row of the table, as a person reads it scrolling from top to bottom
// (only the rows in view are laid out): the text of each cell, by row index.
export const tableRows = (app) =>
  app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const area = document.querySelector('[data-testid="entity-table-area"]');
    const rows = new Map();
    const read = () => {
      for (const tr of document.querySelectorAll('.fund-table tbody tr[data-index]')) {
        rows.set(Number(tr.getAttribute('aria-rowindex')), [...tr.querySelectorAll('td')].map((td) => td.textContent));
      }
    };
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    (async () => {
      area.scrollTop = 0;
      await frame();
      for (;;) {
        read();
        if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) break;
        area.scrollTop += Math.max(40, area.clientHeight - 40);
        await frame();
      }
      area.scrollTop = 0;
      await frame();
      done([...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, cells]) => cells));
    })();`);
