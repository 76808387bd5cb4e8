// The user's profile, normalised from the GET "/me" answer, which may spell
// its members in camel or snake case.

export interface AccountProfile {
  id?: unknown;
  email?: string;
  displayName: string | null;
  createdAt: string;
  lastLoginAt: string;
  isFirstLogin: boolean;
}

function firstPresent(record: Record<string, unknown>, names: string[]): unknown {
  for (const name of names) {
    const value = record[name];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

function textOr<T>(value: unknown, otherwise: T): string | T {
  return typeof value === "string" ? value : otherwise;
}

export function normaliseProfile(answer: unknown): AccountProfile {
  const record = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const id = firstPresent(record, ["id"]);
  const email = textOr(firstPresent(record, ["email"]), undefined);
  return {
    ...(id !== undefined ? { id } : {}),
    ...(email !== undefined ? { email } : {}),
    displayName: textOr(firstPresent(record, ["displayName", "display_name"]), null),
    createdAt: textOr(firstPresent(record, ["createdAt", "created_at"]), ""),
    lastLoginAt: textOr(firstPresent(record, ["lastLoginAt", "last_login_at"]), ""),
    isFirstLogin: firstPresent(record, ["isFirstLogin", "is_first_login"]) === true,
  };
}
