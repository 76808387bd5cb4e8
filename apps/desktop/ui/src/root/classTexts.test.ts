import { describe, expect, it } from "vitest";
import {
  CLASS_CONNECTION_EXPIRED_TEXT,
  CLASS_PASSWORD_EXPIRED_TEXT,
  classExpiredMessage,
  isClassExpiredText,
  isGrantReconnectText,
} from "./classTexts";

describe("isClassExpiredText and classExpiredMessage", () => {
  it.each([
    ["Class password session expired. Reconnect.", true, CLASS_PASSWORD_EXPIRED_TEXT],
    ["CLASS PASSWORD SESSION EXPIRED", true, CLASS_PASSWORD_EXPIRED_TEXT],
    ["Please reconnect with username and password", true, CLASS_PASSWORD_EXPIRED_TEXT],
    ["Class session expired; reconnect", true, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Refresh token expired; reconnect Class", true, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Please reconnect Class.", true, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Reconnect Class for this business", false, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Grant must be reconnected for this business", false, CLASS_CONNECTION_EXPIRED_TEXT],
    ["Fund not found", false, CLASS_CONNECTION_EXPIRED_TEXT],
  ])("%s", (text, expired, message) => {
    expect(isClassExpiredText(text)).toBe(expired);
    expect(classExpiredMessage(text)).toBe(message);
  });
});

describe("isGrantReconnectText", () => {
  it.each([
    ["The Class OAuth grant must be reconnected for this business.", true],
    ["REFRESH TOKEN EXPIRED; RECONNECT", true],
    ["Grant session expired; reconnect it", true],
    ["Class session expired; reconnect Class to continue.", true],
    ["Refresh token expired, reconnect", false],
    ["Reconnect Class for this business", false],
    ["Entity not found in this business.", false],
  ])("%s", (text, expected) => {
    expect(isGrantReconnectText(text)).toBe(expected);
  });
});
