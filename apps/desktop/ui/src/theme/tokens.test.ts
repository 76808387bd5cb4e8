// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { darkOverrides, entryModule, rootTokens, runtimeProperties, schemeTokens, styleSheets, token, tokensCss } from "./tokenFile";

const withoutComments = (css: string) => css.replace(/\/\*[\s\S]*?\*\//g, "");
const usedProperties = (css: string) => [...new Set([...css.matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]!))];

describe("style sheets", () => {
  it("are the ground and one sheet per area, each loaded once by the entry, the ground first", () => {
    const loaded = [...entryModule.matchAll(/^import "\.\/([\w/.-]+\.css)";$/gm)].map((m) => m[1]);
    expect(loaded[0]).toBe("theme/base.css");
    expect([...loaded].sort()).toEqual(styleSheets.map(([path]) => path));
    // Every area folder with views has its sheet beside them.
    expect(styleSheets.map(([path]) => path.split("/")[0])).toEqual(
      expect.arrayContaining(["account", "businesses", "class", "entities", "root", "screens", "theme", "updates"]),
    );
  });

  it("import the tokens once, in the ground", () => {
    const importing = styleSheets.filter(([, css]) => /@import/.test(withoutComments(css))).map(([path]) => path);
    expect(importing).toEqual(["theme/base.css"]);
    expect(styleSheets.find(([path]) => path === "theme/base.css")![1]).toContain('@import "./tokens.css";');
  });
});

describe.each(styleSheets.map(([path, css]) => ({ path, css })))("the sheet $path", ({ css }) => {
  it("uses custom properties the tokens define, or the views set at run time", () => {
    const defined = new Set([...tokensCss.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
    for (const name of runtimeProperties()) defined.add(name);
    expect(usedProperties(css).filter((name) => !defined.has(name))).toEqual([]);
  });

  it("writes no colour of its own", () => {
    const literals = withoutComments(css).match(/#[0-9a-f]{3,8}\b|rgba?\(|hsla?\(/gi) ?? [];
    expect(literals).toEqual([]);
  });

  it("uses only the breakpoints the tokens name", () => {
    const breakpoints = new Set([...rootTokens(tokensCss)].filter(([name]) => name.startsWith("--breakpoint-")).map(([, v]) => v));
    for (const [, query] of withoutComments(css).matchAll(/@media([^{]+){/g)) {
      for (const [, px] of query!.matchAll(/(\d+px)/g)) expect(breakpoints, `${query}`).toContain(px);
    }
  });
});

describe("design tokens", () => {
  it("are what the sheets are written in", () => {
    // Not one sheet written with literal values: together they name dozens of tokens.
    const used = new Set(styleSheets.flatMap(([, css]) => usedProperties(css)));
    expect(used.size).toBeGreaterThan(50);
  });

  // [media query as written, the tokens it is made of]
  it.each([
    ["(max-width: 980px)", ["--breakpoint-narrow"]],
    ["(min-width: 1500px)", ["--breakpoint-wide"]],
    ["(max-height: 640px) and (max-width: 1100px)", ["--breakpoint-low-height", "--breakpoint-low-width"]],
    ["(max-width: 699px)", ["--breakpoint-stacked"]],
  ])("write the breakpoint %s from its tokens", (query, names) => {
    for (const name of names) expect(query).toContain(token(name));
  });

  it("use only the breakpoints they name", () => {
    const breakpoints = new Set([...rootTokens(tokensCss)].filter(([name]) => name.startsWith("--breakpoint-")).map(([, v]) => v));
    for (const [, query] of withoutComments(tokensCss).matchAll(/@media([^{]+){/g)) {
      for (const [, px] of query!.matchAll(/(\d+px)/g)) expect(breakpoints, `${query}`).toContain(px);
    }
  });

  it("match the media queries they are overridden in", () => {
    const queries = [...withoutComments(tokensCss).matchAll(/@media([^{]+){\s*:root/g)].map((m) => m[1]!.trim());
    expect(queries).toEqual([
      "(max-width: 980px)",
      "(min-width: 1500px)",
      "(max-height: 640px) and (max-width: 1100px)",
      "(prefers-color-scheme: dark)",
    ]);
  });
});

describe("the dark set", () => {
  const light = rootTokens(tokensCss);
  const dark = darkOverrides(tokensCss);
  const isColour = (name: string) => name.startsWith("--color-") || name.startsWith("--shadow-");

  it("gives every colour and shadow a value of its own, and changes nothing else", () => {
    const colours = [...light.keys()].filter(isColour);
    expect(colours.length).toBeGreaterThan(30);
    expect(colours.filter((name) => !dark.has(name))).toEqual([]);
    expect([...dark.keys()].filter((name) => !isColour(name) || !light.has(name))).toEqual([]);
    // A value copied over from the light set would draw a light patch in the dark.
    expect(colours.filter((name) => dark.get(name) === light.get(name))).toEqual([]);
  });

  // The shell paints the window before the page does; the two must be one colour.
  it.each([
    ["light", "kMainWindowBackground"],
    ["dark", "kMainWindowBackgroundDark"],
  ] as const)("draws the %s window in the colour the shell paints first (%s)", (scheme, constant) => {
    const config = readFileSync(new URL("../../../shell/src/app/app_config.hpp.in", import.meta.url), "utf8");
    const painted = new RegExp(`\\b${constant}\\s*=\\s*"(#[0-9a-f]{6})"`, "i").exec(config);
    expect(painted?.[1]).toBe(schemeTokens(scheme).get("--color-window"));
  });
});
