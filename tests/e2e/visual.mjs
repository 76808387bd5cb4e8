// What the visual suite does with a screen of the real app: capture the window
// as the X display shows it, compare it with its committed reference, audit it
// with axe-core, and walk it with the keyboard.
//
//   ORVANE_UPDATE_SCREENSHOTS=1 tests/e2e/run.sh tests/e2e/visual.test.mjs
// rewrites the references (do it on purpose, in the commit that changes the look).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import pixelmatch from "pixelmatch";
import { PNG } from "pngjs";
import { artifactsDir } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const referenceDir = path.join(here, "screens");
const updating = process.env.ORVANE_UPDATE_SCREENSHOTS === "1";

// Window sizes every screen is drawn at: the default window, a laptop, a
// narrow window (stacked controls) and a low one.
export const SIZES = [
  [1280, 800],
  [920, 700],
  [600, 700],
  [1100, 600],
];

// Per-pixel colour distance that counts as a difference (pixelmatch's YIQ
// threshold; 0.1 lets a button's ink go from #111827 to #252c46 unseen), and
// the share of differing pixels a screen may have: enough for a glyph's
// anti-aliasing, far below a control changing colour or place.
const PIXEL_THRESHOLD = 0.05;
const MAX_DIFFERING_SHARE = 0.001;

// GTK settings for the app the scripted browser's environment starts, e.g.
// { "gtk-overlay-scrolling": false }: an overlay scroll bar shows for a moment
// after each scroll, so a capture may or may not catch it; GTK's animation
// setting is what the page reads as prefers-reduced-motion.
export function writeGtkSettings(env, settings) {
  const folder = path.join(env.XDG_CONFIG_HOME, "gtk-3.0");
  mkdirSync(folder, { recursive: true });
  const lines = Object.entries(settings).map(([name, value]) => `${name}=${value}\n`);
  writeFileSync(path.join(folder, "settings.ini"), `[Settings]\n${lines.join("")}`);
}

export async function resize(app, width, height) {
  await app.session.command("POST", "/window/rect", { width, height });
  await app.waitFor(
    `return window.innerWidth === ${width} && window.innerHeight === ${height};`,
    `the window at ${width}x${height}`,
    10000,
  );
}

// A text caret blinks on its own clock; the capture hides it (only in the
// window under test, the app's style sheets are untouched).
const HIDE_CARET = `
  if (!document.getElementById("visual-test-no-caret")) {
    const style = document.createElement("style");
    style.id = "visual-test-no-caret";
    style.textContent = "* { caret-color: transparent !important; }";
    document.head.append(style);
  }`;

// How long the window may keep changing before a capture gives up.
const SETTLE_TIMEOUT_MS = 15000;

// The X pointer rests wherever the display or a test left it; over a control
// with a tooltip it shows that tooltip a moment later. The capture moves it to
// the window's bottom-left corner (the page's margin, or a dialog's backdrop),
// inside the window so that the window keeps the keyboard focus.
function parkPointer(px, py) {
  execFileSync("xdotool", ["mousemove", String(px), String(py)]);
  for (let i = 0; i < 50; i += 1) {
    const where = execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" });
    if (where.includes(`X=${px}\n`) && where.includes(`Y=${py}\n`)) return;
  }
  throw new Error(`the pointer did not move to ${px},${py}`);
}

// The app's window as the display shows it (ImageMagick from the X server),
// once it has settled: the fonts are loaded and two captures taken a couple of
// frames apart show the same pixels.
async function captureWindow(app, name) {
  await app.execute(HIDE_CARET);
  const { x, y, width, height } = await app.windowRect();
  parkPointer(x, y + height - 2);
  const grab = () => execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "+repage", "png:-"]);
  const deadline = Date.now() + SETTLE_TIMEOUT_MS;
  let previous = null;
  for (;;) {
    await app.session.executeAsync(
      "const done = arguments[0]; document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));",
    );
    const png = grab();
    const pixels = PNG.sync.read(png).data;
    if (previous && pixels.equals(previous)) {
      mkdirSync(artifactsDir, { recursive: true });
      const file = path.join(artifactsDir, `visual-${name}.png`);
      writeFileSync(file, png);
      return file;
    }
    if (Date.now() > deadline) throw new Error(`${name}: the window kept changing for ${SETTLE_TIMEOUT_MS / 1000} s`);
    previous = pixels;
  }
}

// Compares the window with the reference screens/NAME.png; returns the share
// of pixels that differ (0 when the reference was just written).
export async function matchReference(app, name) {
  const shot = await captureWindow(app, name);
  const reference = path.join(referenceDir, `${name}.png`);
  if (updating) {
    mkdirSync(referenceDir, { recursive: true });
    writeFileSync(reference, readFileSync(shot));
    return 0;
  }
  if (!existsSync(reference)) {
    throw new Error(`no reference ${path.relative(process.cwd(), reference)}; ORVANE_UPDATE_SCREENSHOTS=1 writes it`);
  }
  const actual = PNG.sync.read(readFileSync(shot));
  const expected = PNG.sync.read(readFileSync(reference));
  if (actual.width !== expected.width || actual.height !== expected.height) {
    throw new Error(`${name}: ${actual.width}x${actual.height} against a reference of ${expected.width}x${expected.height}`);
  }
  const diff = new PNG({ width: actual.width, height: actual.height });
  const differing = pixelmatch(actual.data, expected.data, diff.data, actual.width, actual.height, {
    threshold: PIXEL_THRESHOLD,
  });
  const share = differing / (actual.width * actual.height);
  if (share > MAX_DIFFERING_SHARE) {
    const diffFile = path.join(artifactsDir, `visual-${name}-diff.png`);
    writeFileSync(diffFile, PNG.sync.write(diff));
    throw new Error(
      `${name}: ${(share * 100).toFixed(2)} % of the pixels differ from the reference (diff in ${diffFile}, screen in ${shot})`,
    );
  }
  return share;
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// axe-core over the whole page as it is now; returns the serious and critical
// violations as "rule: target" lines.
export async function auditPage(app) {
  const loaded = await app.execute("return typeof window.axe === 'object';");
  if (!loaded) await app.execute(`${axeSource}\nreturn typeof window.axe;`);
  const violations = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.axe
       .run(document, { resultTypes: ["violations"] })
       .then((result) => done(result.violations.map((v) => ({
         id: v.id, impact: v.impact,
         nodes: v.nodes.map((n) => n.target.join(" ") + " — " + n.failureSummary.replace(/\\s+/g, " ")),
       }))))
       .catch((error) => done([{ id: "axe-failed", impact: "critical", nodes: [String(error)] }]));`,
  );
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((node) => `${v.id} (${v.impact}): ${node}`));
}

const KEYS = {
  Tab: "\uE004",
  Enter: "\uE007",
  Space: "\uE00D",
  Escape: "\uE00C",
  ArrowDown: "\uE015",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  End: "\uE010",
  Backspace: "\uE003",
  a: "a",
};
const MODIFIERS = { Shift: "\uE008", Control: "\uE009" };

// Presses keys as a person does, one after the other; "Shift+Tab" holds Shift, "Control+a" Control.
export async function pressKeys(app, ...names) {
  for (const name of names) {
    const parts = name.split("+");
    const key = KEYS[parts.at(-1)];
    if (!key) throw new Error(`unknown key ${name}`);
    const held = parts.slice(0, -1).map((modifier) => MODIFIERS[modifier]);
    const actions = [
      ...held.map((value) => ({ type: "keyDown", value })),
      { type: "keyDown", value: key },
      { type: "keyUp", value: key },
      ...held.map((value) => ({ type: "keyUp", value })),
    ];
    await app.session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }
  await app.session.command("DELETE", "/actions");
}

// The focused element as a reader names it: its data-testid, else its tag and text.
export function focused(app) {
  return app.execute(`
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return el.getAttribute("data-testid") || el.tagName.toLowerCase() + ":" + el.textContent.trim();`);
}

// Whether the focused element draws a visible focus indicator (an outline or a ring).
export function focusIndicatorShown(app) {
  return app.execute(`
    const el = document.activeElement;
    if (!el || el === document.body) return false;
    const style = getComputedStyle(el);
    const outline = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
    return outline || (style.boxShadow !== "none" && style.boxShadow !== "");`);
}

// Types TEXT key by key into whatever has the focus.
export async function typeKeys(app, text) {
  const actions = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await app.session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await app.session.command("DELETE", "/actions");
}

// Presses Tab until the focused element is the one CONDITION (a script over
// `el`, the focused element) accepts; fails after MAX presses.
export async function tabTo(app, condition, what, max = 40) {
  for (let i = 0; i < max; i += 1) {
    await pressKeys(app, "Tab");
    const found = await app.execute(`const el = document.activeElement; return !!el && el !== document.body && !!(${condition});`);
    if (found) return;
  }
  throw new Error(`${what} not reached with ${max} presses of Tab (focus on ${await focused(app)})`);
}
