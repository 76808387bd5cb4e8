// The letters the account button shows when the session has no picture.
import type { AccountProfile } from "../root/profile";

const NAME_SEPARATORS = /[\s@._-]+/u;

export function avatarInitials(profile: AccountProfile | null): string {
  const displayName = profile?.displayName?.trim() ?? "";
  const source = displayName !== "" ? displayName : profile?.email?.trim() || "Orvane";
  return source
    .split(NAME_SEPARATORS)
    .filter((piece) => piece !== "")
    .slice(0, 2)
    .map((piece) => (Array.from(piece)[0] ?? "").toUpperCase())
    .join("");
}
