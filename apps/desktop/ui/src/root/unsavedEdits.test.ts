import { describe, expect, it } from "vitest";
import { asksBeforeDiscarding, discardQuestion, type DiscardingAction } from "./unsavedEdits";

describe("asksBeforeDiscarding", () => {
  // [action, asks with unsaved edits]; without edits no action asks.
  it.each<[DiscardingAction, boolean]>([
    ["open-another-record", true],
    ["change-business-selection", true],
    ["connect-another-business", true],
    ["disconnect-class", true],
    ["sign-out", true],
    ["delete-account", true],
    ["close-window", true],
    // These keep the edits.
    ["reopen-same-record", false],
    ["close-details", false],
    // Endings the user did not choose cannot wait for an answer.
    ["session-ended-by-service", false],
    ["class-connection-expired", false],
  ])("%s: with unsaved edits %s, without none", (action, dirty) => {
    expect([asksBeforeDiscarding(action, true), asksBeforeDiscarding(action, false)]).toEqual([dirty, false]);
  });
});

describe("discardQuestion", () => {
  it.each<[DiscardingAction, { fundName: string; fundId: string } | null, string]>([
    ["sign-out", { fundName: "Evergreen Fund", fundId: "EVESF0001" }, "Your changes to Evergreen Fund (EVESF0001) have not been saved. Signing out discards them."],
    ["close-window", { fundName: "  ", fundId: "EVESF0001" }, "Your changes to EVESF0001 have not been saved. Quitting discards them."],
    ["open-another-record", null, "Your changes have not been saved. Opening another record discards them."],
  ])("%s", (action, record, question) => {
    expect(discardQuestion(action, record)).toBe(question);
  });
});
