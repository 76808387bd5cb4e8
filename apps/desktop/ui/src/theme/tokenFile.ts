// Reads the design tokens and the style sheet as text, for the tests that hold
// them to their rules (jsdom neither cascades custom properties nor evaluates
// media queries, so the files are read as written).
// Tests that use it run in Vitest's node environment, where module URLs are files.
import { readFileSync } from "node:fs";

export const tokensCss = readFileSync(new URL("./tokens.css", import.meta.url), "utf8");
export const stylesCss = readFileSync(new URL("../styles.css", import.meta.url), "utf8");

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
