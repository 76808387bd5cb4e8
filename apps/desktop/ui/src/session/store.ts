// Where the session is kept between runs: one item in secure storage, plus the
// old local-storage key that start-up moves into secure storage once.
import type { Shell } from "../shell/shell";
import { parseStoredSession, storedForm, type DesktopAuthSession } from "./session";

export const SECURE_SESSION_KEY = "auth-session";
export const LEGACY_SESSION_KEY = "orvaneDesktopAuthSession";

export type SessionStorageShell = Pick<Shell, "secureGet" | "secureSet" | "secureDelete">;
export type LegacyStorage = Pick<Storage, "getItem" | "removeItem">;

function forgetLegacy(storage: LegacyStorage): void {
  try {
    storage.removeItem(LEGACY_SESSION_KEY);
  } catch {
    // Local storage refused; the key is looked at again next start.
  }
}

function readLegacy(storage: LegacyStorage): string | null {
  try {
    return storage.getItem(LEGACY_SESSION_KEY);
  } catch {
    return null;
  }
}

// Secure storage is the session's one home: a non-empty item there is the
// answer, valid or not. The legacy key is removed as soon as it has been read,
// whether or not it parsed: an access token must not stay in plain local
// storage from one run to the next. Its session moves into secure storage
// when that holds nothing; should secure storage fail to read or write, the
// legacy session serves this run only.
export async function loadStoredSession(
  shell: SessionStorageShell,
  storage: LegacyStorage,
): Promise<DesktopAuthSession | null> {
  const legacyText = readLegacy(storage);
  if (legacyText !== null) forgetLegacy(storage);
  const legacy = legacyText === null ? null : parseStoredSession(legacyText);

  let storedText: string | null;
  try {
    storedText = await shell.secureGet(SECURE_SESSION_KEY);
  } catch {
    return legacy;
  }

  // An unreadable item is left alone and restores nothing; the legacy value is not used.
  if (typeof storedText === "string" && storedText !== "") return parseStoredSession(storedText);

  if (legacy === null) return null;
  try {
    await shell.secureSet(SECURE_SESSION_KEY, storedForm(legacy));
  } catch {
    // Not restored at the next start; the session still serves this run.
  }
  return legacy;
}

export async function saveStoredSession(shell: SessionStorageShell, session: DesktopAuthSession): Promise<void> {
  try {
    await shell.secureSet(SECURE_SESSION_KEY, storedForm(session));
  } catch {
    // The session works until the console closes; it is not restored next start.
  }
}

export async function clearStoredSession(shell: SessionStorageShell, storage: LegacyStorage): Promise<void> {
  forgetLegacy(storage);
  try {
    await shell.secureDelete(SECURE_SESSION_KEY);
  } catch {
    // An item left behind has expired or is refused by the service at the next start.
  }
}
