// Hostile text and cramped windows in the real app: very long business and
// entity names and codes, right-to-left names, 200 % text and the smallest
// window. In each case nothing escapes its box or covers another control,
// text that is clipped ends in an ellipsis and carries its whole value as a
// tooltip, right-to-left names are laid out right to left, and every control
// can still be scrolled to and reached.
//
// The names come from the local service's scenario controls: the directory and
// the entity list of one business are answered with the fixture below.
//
// 200 % text: the root font size is doubled, as a larger default font size
// does (every type size and rem length of the console scales with it, the
// window's breakpoints do not). The WebDriver protocol has no zoom command and
// the shell offers none, so this is what the test can set from the page.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { endSignedIn, startSignedIn } from "./signed-in.mjs";
import { openRowByKeyboard, selectOnly, waitForCount } from "./steps.mjs";
import { resize, writeGtkSettings } from "./visual.mjs";

const LONG_WORDS = "The Extraordinarily Long Named Family Superannuation and Investment Trust of the Northern Territory Holdings Number Twenty-Seven";
const UNBROKEN = "Unbroken".padEnd(140, "X");
const ARABIC = "صندوق عائلة الحداد للتقاعد والاستثمار";
const HEBREW = "קרן הפנסיה המשפחתית של משפחת כהן";
const LONG_CODE = "LNG".padEnd(64, "0");

const business = (businessCode, businessName, canUpdateFunds = true) => ({
  businessCode,
  businessName,
  permissions: { canReadFunds: true, canUpdateFunds },
});
const DIRECTORY = {
  businesses: [
    business("EVE05", LONG_WORDS),
    business("FOR06", UNBROKEN),
    business(LONG_CODE, LONG_WORDS),
    business("ARB08", ARABIC, false),
    business("HEB09", HEBREW, false),
  ],
  reconnectRequiredBusinesses: [],
  activeBusiness: null,
};
const fund = (fundId, fundName, entityType = "SMSF", status = "Active") => ({ fundId, fundName, entityType, status });
const FUNDS = {
  EVE05: [
    fund("EVESF0001", LONG_WORDS, "Family Trust With A Long Type Name", "Pending Setup And Review"),
    fund("EVESF0002", UNBROKEN),
    fund("EVESF0003", ARABIC),
    fund("EVESF0004", HEBREW),
  ],
  FOR06: [fund(LONG_CODE, UNBROKEN), fund("FORSF0002", ARABIC), fund("FORSF0003", HEBREW), fund("FORSF0004", LONG_WORDS), fund("FORSF0005", "Plain")],
};
// The details of the first entity: long and right-to-left values in editable fields.
const DETAILS = {
  fund: {
    ...FUNDS.EVE05[0],
    businessCode: "EVE05",
    details: {
      FundDetails: { Code: "EVESF0001", Name: LONG_WORDS, Type: UNBROKEN, ABN: "49 925 060 301" },
      Trustee: { Name: ARABIC, Company: HEBREW },
    },
    permissions: { canUpdate: true },
  },
};

async function answerWithFixture(service) {
  const answer = (apiPath, body) => service.control("/__test/faults", { method: "GET", path: apiPath, status: 200, body, count: 1000 });
  await answer("/api/class/businesses", DIRECTORY);
  for (const [code, funds] of Object.entries(FUNDS)) await answer(`/api/class/businesses/${code}/funds`, { businessCode: code, funds });
  await answer("/api/class/businesses/EVE05/funds/EVESF0001", DETAILS);
}

// Everything wrong with the page's layout as it is now, as lines of text.
// BOXES: [element, the box it must stay inside] (horizontally, and vertically
// too unless the box scrolls); APART: pairs that must not overlap; TEXTS: text
// that may be clipped only with an ellipsis and a tooltip holding it whole;
// REACH: controls that must be reachable by scrolling, and then not covered.
const LAYOUT_PROBLEMS = `
  const [BOXES, APART, TEXTS, REACH] = arguments;
  const problems = [];
  const name = (el) => el.getAttribute("data-testid") || el.className || el.tagName.toLowerCase();
  const all = (selector) => [...document.querySelectorAll(selector)];
  const EPS = 0.5;
  const root = document.documentElement;
  if (root.scrollWidth > innerWidth || root.scrollHeight > innerHeight) problems.push("the document itself scrolls");
  for (const [selector, boxSelector] of BOXES) {
    for (const el of all(selector)) {
      const box = el.parentElement.closest(boxSelector);
      if (!box) continue;
      const a = el.getBoundingClientRect();
      const b = box.getBoundingClientRect();
      if (a.width === 0 && a.height === 0) continue;
      const style = getComputedStyle(box);
      const scrollsY = /auto|scroll/.test(style.overflowY);
      const scrollsX = /auto|scroll/.test(style.overflowX);
      const outX = !scrollsX && (a.left < b.left - EPS || a.right > b.right + EPS);
      const outY = !scrollsY && (a.top < b.top - EPS || a.bottom > b.bottom + EPS);
      if (outX || outY) {
        problems.push(selector + " (" + name(el) + ") escapes " + boxSelector + ": " +
          [a.left, a.top, a.right, a.bottom].map(Math.round).join(",") + " in " + [b.left, b.top, b.right, b.bottom].map(Math.round).join(","));
      }
    }
  }
  for (const [first, second] of APART) {
    for (const x of all(first)) for (const y of all(second)) {
      const a = x.getBoundingClientRect();
      const b = y.getBoundingClientRect();
      const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > EPS && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > EPS;
      if (overlap) problems.push(first + " overlaps " + second);
    }
  }
  const RTL = /^[^A-Za-z\\u0590-\\u08ff]*[\\u0590-\\u08ff]/;
  for (const selector of TEXTS) {
    for (const el of all(selector)) {
      const text = el.textContent.trim();
      if (!text) continue;
      const style = getComputedStyle(el);
      if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 && style.overflowY === "hidden") {
        const tip = el.closest("[title]")?.getAttribute("title") ?? "";
        if (style.textOverflow !== "ellipsis") problems.push(selector + " is clipped without an ellipsis: " + text.slice(0, 40));
        if (!tip.includes(text)) problems.push(selector + " is clipped with no tooltip holding it: " + text.slice(0, 40));
      }
      if (RTL.test(text) && style.direction !== "rtl") problems.push(selector + " lays right-to-left text out left to right: " + text.slice(0, 40));
    }
  }
  // The part of a box that shows: its rectangle cut by the window and by every
  // ancestor that clips it (inside its borders and scroll bars). Ancestors
  // above a fixed box do not clip it.
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    let [left, top, right, bottom] = [r.left, r.top, r.right, r.bottom];
    for (let box = el.parentElement, fixed = getComputedStyle(el).position === "fixed"; box && !fixed; box = box.parentElement) {
      const style = getComputedStyle(box);
      fixed = style.position === "fixed";
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const b = box.getBoundingClientRect();
      const bl = b.left + box.clientLeft;
      const bt = b.top + box.clientTop;
      left = Math.max(left, bl); right = Math.min(right, bl + box.clientWidth);
      top = Math.max(top, bt); bottom = Math.min(bottom, bt + box.clientHeight);
    }
    left = Math.max(left, 0); top = Math.max(top, 0);
    right = Math.min(right, root.clientWidth); bottom = Math.min(bottom, root.clientHeight);
    return right - left > 1 && bottom - top > 1 ? { left, top, right, bottom } : null;
  };
  for (const selector of REACH) {
    const el = document.querySelector(selector);
    if (!el) { problems.push(selector + " is missing"); continue; }
    // Instant: the question is whether it can be reached, not how the scroll is animated.
    el.scrollIntoView({ block: "nearest", inline: "nearest", behavior: "instant" });
    const r = shown(el);
    if (!r) {
      const a = el.getBoundingClientRect();
      problems.push(selector + " cannot be scrolled into the window: " + [a.left, a.top, a.right, a.bottom].map(Math.round).join(","));
      continue;
    }
    const x = (r.left + r.right) / 2;
    const y = (r.top + r.bottom) / 2;
    const hit = document.elementFromPoint(x, y);
    if (!hit || !(el === hit || el.contains(hit) || hit.contains(el) && hit.tagName === "LABEL")) {
      problems.push(selector + " is covered by " + (hit ? name(hit) : "nothing") + " at " + Math.round(x) + "," + Math.round(y));
    }
  }
  return problems;`;

const WORKSPACE = {
  boxes: [
    [".desktop-topbar-title", ".desktop-topbar"],
    [".topbar-actions", ".desktop-topbar"],
    [".panel", ".workspace-grid"],
    [".business-search", ".business-panel"],
    [".business-item", ".business-list"],
    [".business-name", ".business-item"],
    [".business-permission", ".business-item"],
    ['[data-testid="entity-panel-title"]', ".panel-heading"],
    ['[data-testid="entity-panel-code"]', ".panel-heading"],
    [".panel-heading", ".entity-panel"],
    [".fund-count", ".entity-panel"],
    [".fund-search", ".fund-table-section"],
    [".fund-table-section", ".entity-panel"],
    [".class-connection-area button", ".class-connection-area"],
  ],
  apart: [
    [".desktop-topbar-title", ".topbar-actions"],
    [".business-panel", ".entity-panel"],
    ['[data-testid="entity-panel-title"]', '[data-testid="entity-panel-code"]'],
  ],
  texts: [".desktop-topbar-title", ".business-name", ".business-permission", ".fund-table td", ".fund-table th", '[data-testid="entity-panel-title"]', '[data-testid="entity-panel-code"]'],
  reach: [
    '[data-testid="account-menu-button"]',
    '[data-testid="business-search"]',
    '.business-item[data-code="HEB09"]',
    '[data-testid="entity-search"]',
    'tr[data-entity-key="EVE05:EVESF0004"]',
    '[data-testid="class-disconnect"]',
  ],
};

const DETAILS_DIALOG = {
  boxes: [
    [".entity-modal", ".entity-modal-backdrop"],
    [".entity-modal-header", ".entity-modal"],
    [".entity-modal-header h2", ".entity-modal-header"],
    [".entity-modal-subtitle", ".entity-modal-header"],
    [".icon-close", ".entity-modal-header"],
    [".detail-field-card", ".detail-grid"],
    [".detail-field-card input", ".detail-field-card"],
    [".detail-field-label", ".detail-field-card"],
    [".detail-actions button", ".detail-actions"],
  ],
  apart: [
    [".entity-modal-subtitle", ".icon-close"],
    ['[data-testid="entity-discard"]', '[data-testid="entity-save"]'],
  ],
  texts: [".entity-modal-subtitle", ".detail-field-label", ".entity-modal-header h2"],
  reach: [
    '[data-testid="entity-details-close"]',
    '.entity-modal input[data-path="FundDetails.Name"]',
    '.entity-modal input[data-path="Trustee.Company"]',
    '[data-testid="entity-discard"]',
    '[data-testid="entity-save"]',
  ],
};

// [window, text scale] for each screen: the usual window, a narrow one, the
// smallest, each at normal and at 200 % text.
const CASES = [
  [[1280, 800], 1],
  [[920, 700], 1],
  [[440, 500], 1],
  [[1280, 800], 2],
  [[920, 700], 2],
  [[440, 500], 2],
];

describe("long, right-to-left and enlarged text in small windows", () => {
  let service;
  let browser;
  let app;

  before(async () => {
    ({ service, browser, app } = await startSignedIn({
      classConnected: true,
      prepare: async ({ service, browser }) => {
        writeGtkSettings(browser.env, { "gtk-overlay-scrolling": false });
        await answerWithFixture(service);
      },
    }));
  });
  after(() => endSignedIn({ service, browser, app }));

  const measure = async (layout) => {
    const problems = [];
    for (const [[width, height], scale] of CASES) {
      await resize(app, width, height);
      await app.execute(`document.documentElement.style.fontSize = ${JSON.stringify(scale === 1 ? "" : `${scale * 100}%`)};`);
      // Two frames for the table to lay out the rows of its new size.
      await app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
      const found = await app.execute(LAYOUT_PROBLEMS, layout.boxes, layout.apart, layout.texts, layout.reach);
      problems.push(...found.map((p) => `${width}x${height} at ${scale * 100} %: ${p}`));
    }
    // Back to the usual window, the business list at its top: the next steps
    // find businesses in the rows laid out there.
    await app.execute(`document.documentElement.style.fontSize = "";`);
    await resize(app, 1280, 800);
    await app.execute(`document.querySelector('[data-testid="business-list"]').scrollTop = 0;`);
    await app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    return problems;
  };

  it("the workspace with two businesses of long and right-to-left names keeps every box and control in place", async () => {
    await selectOnly(app, ["EVE05", "FOR06"]);
    await waitForCount(app, "9 entities across 2 businesses");
    assert.deepEqual(await measure(WORKSPACE), []);
  });

  it("one business with a long name, and the details of an entity with long and right-to-left values", async () => {
    await selectOnly(app, ["EVE05"]);
    await waitForCount(app, "4 entities");
    assert.deepEqual(await measure(WORKSPACE), []);
    await resize(app, 1280, 800);
    await openRowByKeyboard(app, "EVE05:EVESF0001");
    const name = await app.execute(`return document.querySelector('.entity-modal input[data-path="FundDetails.Name"]').value;`);
    assert.equal(name, LONG_WORDS, "the details are not the fixture's");
    assert.deepEqual(await measure(DETAILS_DIALOG), []);
  });
});
