import { describe, expect, it } from "vitest";
import { isSessionExpired, parseStoredSession, storedForm } from "./session";

describe("parseStoredSession", () => {
  it.each([
    ["a full session", '{"accessToken":"t","expiresAtEpochMs":5,"avatarUrl":" https://a/p.png "}', { accessToken: "t", expiresAtEpochMs: 5, avatarUrl: "https://a/p.png" }],
    ["the token is kept as it is", '{"accessToken":" t ","expiresAtEpochMs":5}', { accessToken: " t ", expiresAtEpochMs: 5, avatarUrl: null }],
    ["a blank avatar becomes null", '{"accessToken":"t","expiresAtEpochMs":5,"avatarUrl":"  "}', { accessToken: "t", expiresAtEpochMs: 5, avatarUrl: null }],
    ["an avatar that is not text becomes null", '{"accessToken":"t","expiresAtEpochMs":5,"avatarUrl":7}', { accessToken: "t", expiresAtEpochMs: 5, avatarUrl: null }],
    ["other members are ignored", '{"accessToken":"t","expiresAtEpochMs":5,"extra":1}', { accessToken: "t", expiresAtEpochMs: 5, avatarUrl: null }],
    ["a blank token", '{"accessToken":"  ","expiresAtEpochMs":5}', null],
    ["a missing token", '{"expiresAtEpochMs":5}', null],
    ["an expiry given as text", '{"accessToken":"t","expiresAtEpochMs":"5"}', null],
    ["not JSON", "accessToken=t", null],
    ["a JSON list", '["t",5]', null],
    ["JSON null", "null", null],
  ])("%s", (_name, text, expected) => {
    expect(parseStoredSession(text)).toEqual(expected);
  });

  it("reads back what storedForm writes, members in order with a null avatar", () => {
    const text = storedForm({ accessToken: "t", expiresAtEpochMs: 9, avatarUrl: null });
    expect(text).toBe('{"accessToken":"t","expiresAtEpochMs":9,"avatarUrl":null}');
    expect(parseStoredSession(text)).toEqual({ accessToken: "t", expiresAtEpochMs: 9, avatarUrl: null });
  });
});

describe("isSessionExpired", () => {
  it.each([
    [999, false],
    [1000, true],
    [1001, true],
  ])("at %i ms with expiry 1000: %s", (now, expected) => {
    expect(isSessionExpired({ accessToken: "t", expiresAtEpochMs: 1000, avatarUrl: null }, now)).toBe(expected);
  });
});
