import { describe, expect, it } from "vitest";
import { DESKTOP_SIGN_IN_EXPIRED_TEXT, errorText, INVITE_ACCESS_DENIED_TEXT } from "./errors";
import { isInviteDeniedText, needsSupportContact, signedOutMessage } from "./texts";

describe("isInviteDeniedText", () => {
  it.each([
    ["invite-only", "This beta is Invite-Only.", true],
    ["invite only", "invite only service", true],
    ["not approved for this app", "NOT APPROVED FOR THIS APP", true],
    ["not approved for orvane", "You are not approved for Orvane", true],
    ["invite with not approved", "invite: account not approved", true],
    ["invite with request access", "No invite, request access here", true],
    ["invite with access denied", "Access denied (invite)", true],
    ["invite alone", "Check your invite email", false],
    ["not approved without invite", "Payment not approved", false],
    ["empty", "", false],
  ])("%s", (_name, text, expected) => {
    expect(isInviteDeniedText(text)).toBe(expected);
  });
});

describe("signedOutMessage", () => {
  it.each([
    ["nothing", undefined, null],
    ["empty", "", null],
    ["sign-in expired is kept", DESKTOP_SIGN_IN_EXPIRED_TEXT, DESKTOP_SIGN_IN_EXPIRED_TEXT],
    ["signed out wins over invite wording", "You were signed out (invite-only)", "You were signed out (invite-only)"],
    ["sign in again is kept", "Please SIGN IN AGAIN", "Please SIGN IN AGAIN"],
    ["invite wording is replaced", "Sorry, invite-only beta", INVITE_ACCESS_DENIED_TEXT],
    ["anything else is kept", "Timed out waiting for sign-in callback.", "Timed out waiting for sign-in callback."],
  ])("%s", (_name, text, expected) => {
    expect(signedOutMessage(text)).toBe(expected);
  });
});

describe("needsSupportContact", () => {
  it.each([
    ["nothing", null, false],
    ["the invite default text", INVITE_ACCESS_DENIED_TEXT, true],
    ["invite wording", "invite only", true],
    ["support email below", "Write to the SUPPORT EMAIL BELOW", true],
    ["the sign-in expired text", DESKTOP_SIGN_IN_EXPIRED_TEXT, false],
  ])("%s", (_name, text, expected) => {
    expect(needsSupportContact(text)).toBe(expected);
  });
});

describe("errorText", () => {
  it.each([
    ["an error gives its message", new Error("boom"), "boom"],
    ["an error with an empty message gives the empty text", new Error(""), ""],
    ["a shell text gives itself", "Timed out waiting for sign-in callback.", "Timed out waiting for sign-in callback."],
    ["a blank text gives the fallback", "   ", "fallback"],
    ["undefined gives the fallback", undefined, "fallback"],
    ["an object gives the fallback", { message: "not an error" }, "fallback"],
  ])("%s", (_name, failure, expected) => {
    expect(errorText(failure, "fallback")).toBe(expected);
  });
});
