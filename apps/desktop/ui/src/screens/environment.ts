// The rows of the environment panel: who is signed in where, and which service
// the console talks to.
import type { AccountProfile } from "../root/profile";
import type { ClassConnection, ClassOauthGrant } from "../root/classState";

export interface EnvironmentRow {
  label: string;
  value: string;
}

export type DateText = (value: string) => string;

// The platform's local date-and-time text; a value that is not a date shows as it came.
export const localDateTime: DateText = (value) => {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString();
};

function present(text: string | null | undefined): string | null {
  const trimmed = text?.trim() ?? "";
  return trimmed === "" ? null : trimmed;
}

function signedInAs(who: string, lastLogin: string | null | undefined, dateText: DateText): string {
  const when = present(lastLogin);
  return when === null ? `Signed in as ${who}` : `Signed in as ${who} · Last login: ${dateText(when)}`;
}

function grantRow(grant: ClassOauthGrant, dateText: DateText): EnvironmentRow {
  const name = present(grant.businessName);
  const label = name === null ? `Class OAuth · ${grant.businessCode}` : `Class OAuth · ${name} (${grant.businessCode})`;
  if (grant.reconnectRequired === true) {
    return { label, value: `Reconnect required · Granted: ${dateText(grant.grantedAt)}` };
  }
  const lastRefresh = present(grant.lastRefreshedAt);
  const nextRefresh = present(grant.nextRefreshAt);
  return {
    label,
    value: [
      `Granted: ${dateText(grant.grantedAt)}`,
      `Last refresh: ${lastRefresh === null ? "Never" : dateText(lastRefresh)}`,
      `Next refresh: ${nextRefresh === null ? "Unknown" : dateText(nextRefresh)}`,
    ].join(" · "),
  };
}

export function environmentRows(
  profile: AccountProfile | null,
  connection: ClassConnection | null,
  apiBaseUrl: string,
  dateText: DateText = localDateTime,
): EnvironmentRow[] {
  const email = present(profile?.email);
  const classUsername = present(connection?.classUsername);
  const grants = Array.isArray(connection?.oauthGrants) ? connection.oauthGrants : [];

  const rows: EnvironmentRow[] = [
    { label: "Account", value: email === null ? "Signed out" : signedInAs(email, profile?.lastLoginAt, dateText) },
    { label: "Class", value: classUsername === null ? "Not used" : signedInAs(classUsername, connection?.connectedAt, dateText) },
  ];
  if (classUsername !== null || grants.length === 0) rows.push({ label: "Class OAuth", value: "Not used" });
  else rows.push(...grants.map((grant) => grantRow(grant, dateText)));
  rows.push(
    { label: "API", value: apiBaseUrl },
    { label: "Postgres", value: `via ${apiBaseUrl}` },
    { label: "Redis", value: `via ${apiBaseUrl}` },
  );
  return rows;
}
