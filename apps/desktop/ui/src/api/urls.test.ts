import { describe, expect, it } from "vitest";
import { apiUrl, desktopAuthUrl, pathParameter, webUrl } from "./urls";

describe("apiUrl and webUrl", () => {
  it.each([
    ["plain base", "https://api.example", "/me", "https://api.example/me"],
    ["base with port", "http://127.0.0.1:8787", "/api/class/connection", "http://127.0.0.1:8787/api/class/connection"],
    ["trailing slash on the base", "https://api.example/", "/me", "https://api.example/me"],
    ["a path in the base is replaced", "https://api.example/v1/base", "/me", "https://api.example/me"],
    ["a query in the path is kept", "https://api.example", "/api/class/connection?returnTo=%2Fx", "https://api.example/api/class/connection?returnTo=%2Fx"],
  ])("%s", (_name, base, path, expected) => {
    expect(apiUrl(path, base)).toBe(expected);
    expect(webUrl(path, base)).toBe(expected);
  });

  it("several trailing slashes on a configured base give the same URLs as none", () => {
    // The settings strip them; resolution is the same either way.
    expect(apiUrl("/me", "https://api.example///")).toBe(apiUrl("/me", "https://api.example"));
  });

  it("percent-encodes path parameters as URI components", () => {
    expect(`/api/class/businesses/${pathParameter("A/B C?")}/funds`).toBe("/api/class/businesses/A%2FB%20C%3F/funds");
  });
});

describe("desktopAuthUrl", () => {
  it.each([
    ["sign-in", "https://web.example/desktop-auth", "https://web.example/desktop-auth?flow=sign-in"],
    ["sign-up", "https://web.example/desktop-auth", "https://web.example/desktop-auth?flow=sign-up"],
    ["sign-up", "https://web.example/desktop-auth?flow=sign-in&x=1", "https://web.example/desktop-auth?flow=sign-up&x=1"],
    ["sign-in", "https://web.example/desktop-auth/", "https://web.example/desktop-auth/?flow=sign-in"],
  ] as const)("flow %s on %s", (flow, page, expected) => {
    expect(desktopAuthUrl(flow, page)).toBe(expected);
  });
});
