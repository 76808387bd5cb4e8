import { describe, expect, it, vi } from "vitest";
import { fakeShell, memoryStorage } from "../testing/fakes";
import { storedForm, type DesktopAuthSession } from "./session";
import {
  clearStoredSession,
  LEGACY_SESSION_KEY,
  loadStoredSession,
  saveStoredSession,
  SECURE_SESSION_KEY,
} from "./store";

const legacy: DesktopAuthSession = { accessToken: "legacy-token", expiresAtEpochMs: 50, avatarUrl: null };
const keychain: DesktopAuthSession = { accessToken: "keychain-token", expiresAtEpochMs: 60, avatarUrl: "https://img/a.png" };
const GARBAGE = "{not json";

type Place = string | null | "fails";

function setUp(legacyText: string | null, secureText: Place, { setFails = false } = {}) {
  const shell = fakeShell();
  if (secureText === "fails") shell.secureGet = vi.fn(async () => Promise.reject("Keychain locked"));
  else if (secureText !== null) shell.secrets.set(SECURE_SESSION_KEY, secureText);
  if (setFails) shell.secureSet = vi.fn(async () => Promise.reject("Keychain refused"));
  const storage = memoryStorage(legacyText === null ? {} : { [LEGACY_SESSION_KEY]: legacyText });
  return { shell, storage };
}

describe("loadStoredSession", () => {
  it.each<[string, string | null, Place, { setFails?: boolean }, DesktopAuthSession | null, string | null, boolean]>([
    // name, legacy text, keychain text, options, restored, keychain text after, legacy key kept
    // (the legacy key never outlives the load: a token must not stay in plain local storage)
    ["nothing anywhere", null, null, {}, null, null, false],
    ["keychain only", null, storedForm(keychain), {}, keychain, storedForm(keychain), false],
    ["legacy moves into an empty keychain", storedForm(legacy), null, {}, legacy, storedForm(legacy), false],
    ["legacy moves when the keychain gives the empty text", storedForm(legacy), "", {}, legacy, storedForm(legacy), false],
    ["a valid keychain session wins over legacy", storedForm(legacy), storedForm(keychain), {}, keychain, storedForm(keychain), false],
    ["unreadable legacy is removed", GARBAGE, null, {}, null, null, false],
    ["an unreadable keychain item is left alone", null, GARBAGE, {}, null, GARBAGE, false],
    ["an unreadable keychain item restores nothing and the legacy key is removed all the same", storedForm(legacy), GARBAGE, {}, null, GARBAGE, false],
    ["a keychain session with a blank token is not replaced by legacy", storedForm(legacy), '{"accessToken":" ","expiresAtEpochMs":5}', {}, null, '{"accessToken":" ","expiresAtEpochMs":5}', false],
    ["a failed keychain read restores legacy for this run only", storedForm(legacy), "fails", {}, legacy, null, false],
    ["a failed keychain write restores legacy for this run only", storedForm(legacy), null, { setFails: true }, legacy, null, false],
    ["unreadable legacy is removed when the keychain read fails", GARBAGE, "fails", {}, null, null, false],
    ["unreadable legacy is removed when the keychain holds a session", GARBAGE, storedForm(keychain), {}, keychain, storedForm(keychain), false],
    ["a failed keychain read without legacy restores nothing", null, "fails", {}, null, null, false],
  ])("%s", async (_name, legacyText, secureText, options, restored, secureAfter, legacyKept) => {
    const { shell, storage } = setUp(legacyText, secureText, options);
    await expect(loadStoredSession(shell, storage)).resolves.toEqual(restored);
    expect(shell.secrets.get(SECURE_SESSION_KEY) ?? null).toBe(secureAfter);
    expect(storage.getItem(LEGACY_SESSION_KEY) !== null).toBe(legacyKept);
  });

  it("removes the legacy key before secure storage answers", async () => {
    const { shell, storage } = setUp(storedForm(legacy), null);
    shell.secureGet = vi.fn(() => new Promise<string | null>(() => {})); // a keyring prompt nobody answers
    void loadStoredSession(shell, storage);
    await Promise.resolve();
    expect(storage.getItem(LEGACY_SESSION_KEY)).toBeNull();
  });

  it("a blank stored token restores nothing and stays in the keychain", async () => {
    const stored = '{"accessToken":"  ","expiresAtEpochMs":5,"avatarUrl":null}';
    const { shell, storage } = setUp(null, stored);
    await expect(loadStoredSession(shell, storage)).resolves.toBeNull();
    expect(shell.secrets.get(SECURE_SESSION_KEY)).toBe(stored);
    expect(shell.secureDelete).not.toHaveBeenCalled();
  });
});

describe("saving and clearing", () => {
  it("saves the stored form under auth-session", async () => {
    const { shell } = setUp(null, null);
    await saveStoredSession(shell, keychain);
    expect(shell.secureSet).toHaveBeenCalledWith(SECURE_SESSION_KEY, storedForm(keychain));
  });

  it("ignores a failed save", async () => {
    const { shell } = setUp(null, null, { setFails: true });
    await expect(saveStoredSession(shell, keychain)).resolves.toBeUndefined();
  });

  it("clears both places and ignores a failed delete", async () => {
    const { shell, storage } = setUp(storedForm(legacy), storedForm(keychain));
    await clearStoredSession(shell, storage);
    expect(storage.getItem(LEGACY_SESSION_KEY)).toBeNull();
    expect(shell.secrets.has(SECURE_SESSION_KEY)).toBe(false);

    shell.secureDelete = vi.fn(async () => Promise.reject("Keychain locked"));
    await expect(clearStoredSession(shell, storage)).resolves.toBeUndefined();
  });
});
