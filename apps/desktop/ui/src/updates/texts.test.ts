import { describe, expect, it } from "vitest";
import { formatByteCount, isFeedUnavailableText, progressLine, upToDateText } from "./texts";

describe("formatByteCount", () => {
  it.each<[number, string]>([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 524288, "5.5 MB"],
    [3 * 1024 * 1048576, "3072.0 MB"],
  ])("%s bytes read %s", (value, text) => {
    expect(formatByteCount(value)).toBe(text);
  });
});

describe("progressLine", () => {
  it.each<[number, number | null, string]>([
    [0, null, "Downloading update: 0 B"],
    [1023, null, "Downloading update: 1023 B"],
    [1024, 4096, "Downloading update: 1.0 KB of 4.0 KB (25%)"],
    [1, 200, "Downloading update: 1 B of 200 B (1%)"], // 0.5 rounds up
    [1, 300, "Downloading update: 1 B of 300 B (0%)"],
    [2048, 1024, "Downloading update: 2.0 KB of 1.0 KB (100%)"], // past the total: capped
    [500, 0, "Downloading update: 500 B"],
    [500, -10, "Downloading update: 500 B of 0 B"],
    [1048576, 2097152, "Downloading update: 1.0 MB of 2.0 MB (50%)"],
  ])("%s of %s reads %s", (received, total, line) => {
    expect(progressLine(received, total)).toBe(line);
  });
});

describe("up-to-date texts", () => {
  it("names the installed version after a v", () => {
    expect(upToDateText("0.2.7", false)).toBe("You are on the latest desktop version (v0.2.7).");
    expect(upToDateText("unknown", true)).toBe(
      "You are on desktop version vunknown. The update feed is unavailable, so we could not confirm whether a newer release exists.",
    );
  });

  it.each<[string, boolean]>([
    ["could not fetch a valid release json from the remote", true],
    ["updater does not have any endpoints set.", true],
    ["error: could not fetch a valid release json", true],
    ["operation timed out after 30000 milliseconds", false],
    ["updater check failed.", false],
  ])("%s is an unavailable feed: %s", (text, unavailable) => {
    expect(isFeedUnavailableText(text)).toBe(unavailable);
  });
});
