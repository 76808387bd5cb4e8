// Reads the design tokens and the style sheet as text, for the tests that hold
// them to their rules (jsdom neither cascades custom properties nor evaluates
// media queries, so the files are read as written).
// Tests that use it run in Vitest's node environment, where module URLs are files.
import { readdirSync, readFileSync } from "node:fs";

export const tokensCss = readFileSync(new URL("./tokens.css", import.meta.url), "utf8");
export const stylesCss = readFileSync(new URL("../styles.css", import.meta.url), "utf8");

// Custom properties the components set on an element at run time (a measured
// height, say), named in a `style` object of a view.
export function runtimeProperties(): Set<string> {
  const src = new URL("../", import.meta.url);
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
