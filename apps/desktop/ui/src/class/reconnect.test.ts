import { describe, expect, it } from "vitest";
import { reconnectRequiredNotice } from "./reconnect";

const alpha = { businessCode: "ALP01", businessName: "Alpha Holdings" };
const beta = { businessCode: "BET02", businessName: "Beta Partners" };
const gamma = { businessCode: "GAM03", businessName: "Gamma & Sons" };

describe("reconnectRequiredNotice", () => {
  it.each([
    ["nothing for no grants", [], null],
    ["one grant in the singular", [alpha], "Reconnect required for 1 business grant: Alpha Holdings (ALP01)."],
    [
      "two grants in the plural",
      [alpha, beta],
      "Reconnect required for 2 business grants: Alpha Holdings (ALP01), Beta Partners (BET02).",
    ],
    [
      "several grants in their order",
      [gamma, alpha, beta],
      "Reconnect required for 3 business grants: Gamma & Sons (GAM03), Alpha Holdings (ALP01), Beta Partners (BET02).",
    ],
  ])("%s", (_name, grants, text) => {
    expect(reconnectRequiredNotice(grants)).toBe(text);
  });
});
