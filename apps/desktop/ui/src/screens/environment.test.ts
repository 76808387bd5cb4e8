import { describe, expect, it } from "vitest";
import { disconnectedClassConnection, type ClassConnection, type ClassOauthGrant } from "../root/classState";
import type { AccountProfile } from "../root/profile";
import { environmentRows } from "./environment";

const API = "https://api.test";
const date = (value: string) => `<${value}>`;
const profile = (email: string | undefined, lastLoginAt = ""): AccountProfile => ({
  email,
  displayName: null,
  createdAt: "",
  lastLoginAt,
  isFirstLogin: false,
});
const connection = (fields: Partial<ClassConnection>): ClassConnection => ({ ...disconnectedClassConnection, connected: true, ...fields });
const grant = (fields: Partial<ClassOauthGrant>): ClassOauthGrant => ({ businessCode: "ALP01", businessName: "Alpha", grantedAt: "g", ...fields });
const apiRows = [
  { label: "API", value: API },
  { label: "Postgres", value: `via ${API}` },
  { label: "Redis", value: `via ${API}` },
];

describe("environmentRows", () => {
  it("reads signed out, not used, not used and the API rows without profile or record", () => {
    expect(environmentRows(null, null, API, date)).toEqual([
      { label: "Account", value: "Signed out" },
      { label: "Class", value: "Not used" },
      { label: "Class OAuth", value: "Not used" },
      ...apiRows,
    ]);
  });

  it.each([
    ["e-mail and last login", profile(" a@b.c ", "t"), "Signed in as a@b.c · Last login: <t>"],
    ["e-mail only", profile("a@b.c"), "Signed in as a@b.c"],
    ["a blank e-mail", profile("  ", "t"), "Signed out"],
  ])("account row with %s", (_name, p, value) => {
    expect(environmentRows(p, null, API, date)[0]).toEqual({ label: "Account", value });
  });

  it.each([
    ["username and connection time", { classUsername: "jo", connectedAt: "c" }, "Signed in as jo · Last login: <c>"],
    ["username only", { classUsername: "jo" }, "Signed in as jo"],
    ["no username", { classUsername: null, connectedAt: "c" }, "Not used"],
  ])("Class row with %s", (_name, fields, value) => {
    expect(environmentRows(null, connection(fields), API, date)[1]).toEqual({ label: "Class", value });
  });

  it("a password connection shows Class OAuth as not used even with grants", () => {
    const rows = environmentRows(null, connection({ classUsername: "jo", oauthGrants: [grant({})] }), API, date);
    expect(rows[2]).toEqual({ label: "Class OAuth", value: "Not used" });
    expect(rows).toHaveLength(6);
  });

  it("lists one row per OAuth grant in order", () => {
    const grants = [
      grant({ lastRefreshedAt: "l", nextRefreshAt: "n" }),
      grant({ businessCode: "BET02", businessName: "  ", lastRefreshedAt: null }),
      grant({ businessCode: "GAM03", businessName: "Gamma", reconnectRequired: true, lastRefreshedAt: "l" }),
    ];
    expect(environmentRows(null, connection({ oauthGrants: grants }), API, date).slice(2, 5)).toEqual([
      { label: "Class OAuth · Alpha (ALP01)", value: "Granted: <g> · Last refresh: <l> · Next refresh: <n>" },
      { label: "Class OAuth · BET02", value: "Granted: <g> · Last refresh: Never · Next refresh: Unknown" },
      { label: "Class OAuth · Gamma (GAM03)", value: "Reconnect required · Granted: <g>" },
    ]);
  });
});
