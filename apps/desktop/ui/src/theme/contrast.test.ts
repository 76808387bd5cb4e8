// @vitest-environment node
// Every text, focus-ring and field-border colour against the surfaces it is
// drawn on, held to WCAG 2.2 AA in the light and the dark set: 4.5:1 for
// text, 3:1 for large text, focus rings and the edges that identify a control
// (1.4.3, 1.4.11).
import { wcagContrast } from "culori";
import { describe, expect, it } from "vitest";
import { schemeTokens, type ColourScheme } from "./tokenFile";

const TEXT = 4.5;
const NON_TEXT = 3;

// [foreground token, background token, minimum, where]
const pairs: Array<[string, string, number, string]> = [
  ["--color-ink", "--color-window", TEXT, "default text on the page"],
  ["--color-ink", "--color-surface", TEXT, "default text in cards and fields"],
  ["--color-text-on-ink", "--color-ink", TEXT, "primary button label"],
  ["--color-ink-heading", "--color-window", TEXT, "top bar title"],
  ["--color-ink-heading", "--color-surface", TEXT, "panel titles, environment values"],
  ["--color-ink-heading", "--color-surface-subtle", TEXT, "business items, menu items"],
  ["--color-ink-heading", "--color-surface-readonly", TEXT, "hovered menu items"],
  ["--color-ink-heading", "--color-accent-wash", TEXT, "update title, selected business"],
  ["--color-ink-heading", "--color-border-inner", TEXT, "update action button"],
  ["--color-ink-heading", "--color-border-button", TEXT, "hovered update action button"],
  ["--color-text-body", "--color-surface", TEXT, "copy"],
  ["--color-text-body", "--color-surface-subtle", TEXT, "table header, field labels"],
  ["--color-text-on-ink", "--color-text-body", TEXT, "avatar initials"],
  ["--color-text-secondary", "--color-surface", TEXT, "counts, empty-list text, menu e-mail"],
  ["--color-text-secondary", "--color-surface-subtle", TEXT, "permission labels"],
  ["--color-text-secondary", "--color-accent-wash", TEXT, "permission label of a selected business"],
  ["--color-text-tertiary", "--color-window", TEXT, "footer links"],
  ["--color-text-tertiary", "--color-surface", TEXT, "environment keys, placeholders"],
  ["--color-text-tertiary", "--color-surface-subtle", TEXT, "mode buttons, connect-mode label"],
  ["--color-text-tertiary", "--color-surface-readonly", TEXT, "read-only field text"],
  ["--color-text-on-white-button", "--color-surface", TEXT, "secondary and close buttons, section titles"],
  ["--color-accent-strong", "--color-surface", TEXT, "links in cards"],
  ["--color-accent-strong", "--color-surface-subtle", TEXT, "check marks"],
  ["--color-accent-strong", "--color-accent-wash", TEXT, "check marks of selected businesses"],
  ["--color-accent-ink", "--color-accent-wash", TEXT, "active mode button"],
  ["--color-info-ink", "--color-accent-wash", TEXT, "update notice, Class notice"],
  ["--color-info-ink", "--color-surface", TEXT, "saving text"],
  ["--color-info-ink", "--color-loading-overlay", TEXT, "loading label over the table"],
  ["--color-success-ink", "--color-surface", TEXT, "Class connected"],
  ["--color-error-ink", "--color-error-wash", TEXT, "error banners"],
  ["--color-error-ink", "--color-surface-subtle", TEXT, "destructive menu items"],
  ["--color-error-ink", "--color-surface-readonly", TEXT, "hovered destructive menu items"],
  ["--color-error-ink-update", "--color-error-wash", TEXT, "update error notice"],
  ["--color-text-body", "--color-row-selected", TEXT, "selected entity row"],
  ["--color-ink", "--color-row-selected", TEXT, "selected entity row text"],
  ["--color-accent", "--color-window", NON_TEXT, "focus ring on the page"],
  ["--color-accent", "--color-surface", NON_TEXT, "focus ring in cards"],
  ["--color-accent", "--color-surface-subtle", NON_TEXT, "focus ring on business and menu items"],
  ["--color-accent", "--color-surface-readonly", NON_TEXT, "focus ring on a hovered menu item"],
  ["--color-accent", "--color-accent-wash", NON_TEXT, "focus ring on notices"],
  ["--color-accent", "--color-row-selected", NON_TEXT, "focus ring inside the selected row"],
  ["--color-accent", "--color-accent-wash-border-strong", NON_TEXT, "progress fill on its track"],
  ["--color-border-field", "--color-surface", NON_TEXT, "text field edge in cards"],
  ["--color-border-field", "--color-surface-subtle", NON_TEXT, "text field edge in field cards"],
  ["--color-ink-heading", "--color-surface-subtle", TEXT, "keys in the shortcuts list"],
];

// A colour with an alpha byte is seen over the surface it covers (the loading
// overlay covers the table's surface).
function opaque(value: string, under: string): string {
  const hex = /^#([0-9a-f]{6})([0-9a-f]{2})$/i.exec(value);
  if (!hex) return value;
  const alpha = parseInt(hex[2]!, 16) / 255;
  const below = under.replace(/^#(.)(.)(.)$/, "#$1$1$2$2$3$3").slice(1).match(/../g)!.map((c) => parseInt(c, 16));
  const channels = hex[1]!.match(/../g)!.map((c, i) => Math.round(parseInt(c, 16) * alpha + below[i]! * (1 - alpha)));
  return `#${channels.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

describe.each<ColourScheme>(["light", "dark"])("colour contrast of the %s tokens", (scheme) => {
  const tokens = schemeTokens(scheme);
  const colour = (name: string) => {
    const value = tokens.get(name);
    if (value === undefined) throw new Error(`no token ${name}`);
    return opaque(value, tokens.get("--color-surface")!);
  };

  it.each(pairs)("%s on %s reaches %d:1 (%s)", (fg, bg, minimum) => {
    expect(wcagContrast(colour(fg), colour(bg))).toBeGreaterThanOrEqual(minimum);
  });
});

describe("the contrast measure", () => {
  it("measures the ratio the way WCAG defines it", () => {
    // Known values: black on white is 21:1; the old footer link colour on the window was 4.32:1.
    expect(wcagContrast("#000", "#fff")).toBeCloseTo(21, 5);
    expect(wcagContrast("#64748b", "#f3f4f6")).toBeCloseTo(4.32, 2);
  });

  it("sees a colour with an alpha byte over the surface under it", () => {
    expect(opaque("#ffffff80", "#000000")).toBe("#808080");
    expect(opaque("#1a2230eb", "#fff")).toBe(opaque("#1a2230eb", "#ffffff"));
    expect(opaque("#123456", "#000")).toBe("#123456");
  });
});
