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
// answer, valid or not, and the legacy key is then dropped. The legacy key is
// otherwise removed once its session is safe (unreadable, or written to secure
// storage). While secure storage cannot be read or written it stays, so the
// move is tried again at the next start instead of losing the session.
export async function loadStoredSession(
  shell: SessionStorageShell,
  storage: LegacyStorage,
): Promise<DesktopAuthSession | null> {
  const legacyText = readLegacy(storage);
  const legacy = legacyText === null ? null : parseStoredSession(legacyText);
  if (legacyText !== null && legacy === null) forgetLegacy(storage);

  let storedText: string | null;
  try {
    storedText = await shell.secureGet(SECURE_SESSION_KEY);
  } catch {
    return legacy;
  }

  if (typeof storedText === "string" && storedText !== "") {
    // An unreadable item is left alone and restores nothing; the legacy value is not used.
    if (legacy !== null) forgetLegacy(storage);
    return parseStoredSession(storedText);
  }

  if (legacy === null) return null;
  try {
    await shell.secureSet(SECURE_SESSION_KEY, storedForm(legacy));
    forgetLegacy(storage);
  } catch {
    // Kept in local storage; the session still serves this run.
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
