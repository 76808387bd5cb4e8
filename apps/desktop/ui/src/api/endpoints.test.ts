import { describe, expect, it } from "vitest";
import { BUILT_IN_DEFAULTS, resolveEndpointSettings } from "./endpoints";

describe("endpoint settings", () => {
  it.each([
    ["no override keeps the default", {}, "http://127.0.0.1:8787", "http://127.0.0.1:8787/desktop-auth"],
    ["a blank override keeps the default", { apiBaseUrl: "   ", desktopAuthUrl: " \t" }, "http://127.0.0.1:8787", "http://127.0.0.1:8787/desktop-auth"],
    [
      "trailing slashes of a base are removed, of the page kept",
      { apiBaseUrl: " https://api.example///", desktopAuthUrl: "https://web.example/desktop-auth/" },
      "https://api.example",
      "https://web.example/desktop-auth/",
    ],
  ])("%s", (_name, overrides, apiBaseUrl, desktopAuthUrl) => {
    const resolved = resolveEndpointSettings(overrides);
    expect(resolved.apiBaseUrl).toBe(apiBaseUrl);
    expect(resolved.desktopAuthUrl).toBe(desktopAuthUrl);
  });

  it("the sign-in page defaults to the web site's default base even when only the base is overridden", () => {
    const resolved = resolveEndpointSettings({ webBaseUrl: "https://web.example/" });
    expect(resolved.webBaseUrl).toBe("https://web.example");
    expect(resolved.desktopAuthUrl).toBe(`${BUILT_IN_DEFAULTS.webBaseUrl}/desktop-auth`);
  });
});
