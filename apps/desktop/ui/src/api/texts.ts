// Text rules that turn error messages into what the signed-out screen shows.
import { INVITE_ACCESS_DENIED_TEXT } from "./errors";

const INVITE_PHRASES = ["invite-only", "invite only", "not approved for this app", "not approved for orvane"];
const INVITE_COMPANION_PHRASES = ["not approved", "request access", "access denied"];

export function isInviteDeniedText(text: string): boolean {
  const lower = text.toLowerCase();
  if (INVITE_PHRASES.some((phrase) => lower.includes(phrase))) return true;
  return lower.includes("invite") && INVITE_COMPANION_PHRASES.some((phrase) => lower.includes(phrase));
}

const SIGNED_OUT_PHRASES = ["sign-in expired", "signed out", "sign in again"];

export function signedOutMessage(text: string | null | undefined): string | null {
  if (!text) return null;
  const lower = text.toLowerCase();
  if (SIGNED_OUT_PHRASES.some((phrase) => lower.includes(phrase))) return text;
  if (isInviteDeniedText(text)) return INVITE_ACCESS_DENIED_TEXT;
  return text;
}

export function needsSupportContact(text: string | null | undefined): boolean {
  if (!text) return false;
  return isInviteDeniedText(text) || text.toLowerCase().includes("support email below");
}
