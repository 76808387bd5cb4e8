// Reads the design tokens and the style sheets as text, for the tests that hold
// them to their rules (jsdom neither cascades custom properties nor evaluates
// media queries, so the files are read as written).
// Tests that use it run in Vitest's node environment, where module URLs are files.
import { readdirSync, readFileSync } from "node:fs";

const src = new URL("../", import.meta.url);

export const tokensCss = readFileSync(new URL("./tokens.css", import.meta.url), "utf8");

// Every style sheet of the console but the tokens, by its path under src/
// (the ground, theme/base.css, and one sheet per area beside its views).
export const styleSheets: ReadonlyArray<readonly [path: string, css: string]> = readdirSync(src, {
  recursive: true,
  encoding: "utf8",
})
  .filter((entry) => entry.endsWith(".css") && entry !== "theme/tokens.css")
  .sort()
  .map((entry) => [entry, readFileSync(new URL(entry, src), "utf8")] as const);

// The entry module, which loads the sheets in cascade order.
export const entryModule = readFileSync(new URL("main.tsx", src), "utf8");

// Custom properties the components set on an element at run time (a measured
// height, say), named in a `style` object of a view.
export function runtimeProperties(): Set<string> {
  const names = new Set<string>();
  for (const entry of readdirSync(src, { recursive: true, encoding: "utf8" })) {
    if (!entry.endsWith(".tsx") || entry.endsWith(".test.tsx")) continue;
    const text = readFileSync(new URL(entry, src), "utf8");
    for (const [, name] of text.matchAll(/["'](--[\w-]+)["']\s*:/g)) names.add(name!);
  }
  return names;
}

// The custom properties of the first `:root` block: the tokens at full width.
export function rootTokens(css: string): Map<string, string> {
  const block = /:root\s*{([^}]*)}/.exec(css.replace(/\/\*[\s\S]*?\*\//g, ""));
  const tokens = new Map<string, string>();
  if (!block) return tokens;
  for (const [, name, value] of block[1]!.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) tokens.set(name!, value!.trim());
  return tokens;
}

export function token(name: string): string {
  const value = rootTokens(tokensCss).get(name);
  if (value === undefined) throw new Error(`no token ${name}`);
  return value;
}

export type ColourScheme = "light" | "dark";

// The custom properties the dark set gives its own values.
export function darkOverrides(css: string): Map<string, string> {
  const block = /@media\s*\(prefers-color-scheme:\s*dark\)\s*{\s*(:root\s*{[^}]*})/.exec(css.replace(/\/\*[\s\S]*?\*\//g, ""));
  return block ? rootTokens(block[1]!) : new Map();
}

// The tokens of one scheme at full width: the dark set over the light one.
export function schemeTokens(scheme: ColourScheme): Map<string, string> {
  const light = rootTokens(tokensCss);
  return scheme === "light" ? light : new Map([...light, ...darkOverrides(tokensCss)]);
}
