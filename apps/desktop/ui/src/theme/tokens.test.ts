// @vitest-environment node
import { describe, expect, it } from "vitest";
import { rootTokens, runtimeProperties, stylesCss, token, tokensCss } from "./tokenFile";

const withoutComments = (css: string) => css.replace(/\/\*[\s\S]*?\*\//g, "");

describe("design tokens", () => {
  it("define every custom property the style sheet uses, or the views set it at run time", () => {
    const defined = new Set([...tokensCss.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
    for (const name of runtimeProperties()) defined.add(name);
    const used = [...new Set([...stylesCss.matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]))];
    expect(used.length).toBeGreaterThan(50);
    expect(used.filter((name) => !defined.has(name))).toEqual([]);
  });

  it("hold every colour: the style sheet writes none of its own", () => {
    const literals = withoutComments(stylesCss).match(/#[0-9a-f]{3,8}\b|rgba?\(/gi) ?? [];
    expect(literals).toEqual([]);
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

  it("use only the breakpoints the tokens name", () => {
    const breakpoints = new Set([...rootTokens(tokensCss)].filter(([name]) => name.startsWith("--breakpoint-")).map(([, v]) => v));
    for (const css of [stylesCss, tokensCss]) {
      for (const [, query] of withoutComments(css).matchAll(/@media([^{]+){/g)) {
        for (const [, px] of query!.matchAll(/(\d+px)/g)) expect(breakpoints, `${query}`).toContain(px);
      }
    }
  });

  it("match the media queries they are overridden in", () => {
    const queries = [...withoutComments(tokensCss).matchAll(/@media([^{]+){\s*:root/g)].map((m) => m[1]!.trim());
    expect(queries).toEqual(["(max-width: 980px)", "(min-width: 1500px)", "(max-height: 640px) and (max-width: 1100px)"]);
  });
});
