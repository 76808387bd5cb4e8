import { describe, expect, it } from "vitest";
import { avatarInitials } from "./avatar";
import { normaliseProfile, type AccountProfile } from "../root/profile";

const profile = (fields: Partial<AccountProfile>): AccountProfile => ({
  displayName: null,
  createdAt: "",
  lastLoginAt: "",
  isFirstLogin: false,
  ...fields,
});

describe("avatarInitials", () => {
  it.each([
    ["no profile", null, "O"],
    ["a two-word display name", profile({ displayName: "ada lovelace", email: "x@y.z" }), "AL"],
    ["a three-word display name keeps two", profile({ displayName: "Mary Ann Evans" }), "MA"],
    ["a blank display name falls back to the e-mail", profile({ displayName: "  ", email: "jane.doe@example.com" }), "JD"],
    ["e-mail split at _ and -", profile({ email: "j_smith-x@example.com" }), "JS"],
    ["a one-word e-mail local part takes the domain", profile({ email: "ops@example.com" }), "OE"],
    ["no name and no e-mail", profile({ email: "" }), "O"],
  ])("%s", (_name, p, expected) => {
    expect(avatarInitials(p)).toBe(expected);
  });
});

describe("normaliseProfile", () => {
  it.each([
    [
      "camel case",
      { id: 7, email: "a@b.c", displayName: "A B", createdAt: "c", lastLoginAt: "l", isFirstLogin: true },
      { id: 7, email: "a@b.c", displayName: "A B", createdAt: "c", lastLoginAt: "l", isFirstLogin: true },
    ],
    [
      "snake case",
      { id: "u1", email: "a@b.c", display_name: "A", created_at: "c", last_login_at: "l", is_first_login: true },
      { id: "u1", email: "a@b.c", displayName: "A", createdAt: "c", lastLoginAt: "l", isFirstLogin: true },
    ],
    [
      "a null camel member gives way to the snake one",
      { displayName: null, display_name: "Snake", lastLoginAt: null, last_login_at: "l" },
      { displayName: "Snake", createdAt: "", lastLoginAt: "l", isFirstLogin: false },
    ],
    ["nothing", {}, { displayName: null, createdAt: "", lastLoginAt: "", isFirstLogin: false }],
    ["not an object", "oops", { displayName: null, createdAt: "", lastLoginAt: "", isFirstLogin: false }],
  ])("%s", (_name, answer, expected) => {
    expect(normaliseProfile(answer)).toEqual(expected);
  });
});
