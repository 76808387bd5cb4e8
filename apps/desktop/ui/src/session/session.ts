// The console's only credential, its stored form and its expiry.

export interface DesktopAuthSession {
  accessToken: string;
  expiresAtEpochMs: number;
  avatarUrl: string | null;
}

// A picture URL trimmed, or null when absent or only blanks.
export function normaliseAvatarUrl(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : null;
}

// The JSON text kept in secure storage, members in this order.
export function storedForm(session: DesktopAuthSession): string {
  return JSON.stringify({
    accessToken: session.accessToken,
    expiresAtEpochMs: session.expiresAtEpochMs,
    avatarUrl: session.avatarUrl ?? null,
  });
}

export function parseStoredSession(text: string): DesktopAuthSession | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  const { accessToken, expiresAtEpochMs } = record;
  if (typeof accessToken !== "string" || accessToken.trim() === "") return null;
  if (typeof expiresAtEpochMs !== "number" || !Number.isFinite(expiresAtEpochMs)) return null;
  return { accessToken, expiresAtEpochMs, avatarUrl: normaliseAvatarUrl(record.avatarUrl) };
}

// Expired from the instant itself on: no margin either way.
export function isSessionExpired(session: DesktopAuthSession, nowEpochMs: number = Date.now()): boolean {
  return nowEpochMs >= session.expiresAtEpochMs;
}
