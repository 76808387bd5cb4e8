// Trading the authorization code and its verifier for a session. This request
// carries no bearer token, so it goes around the request wrapper with its own texts.
import { apiUrl } from "../api/urls";
import { REQUEST_TIMED_OUT_TEXT, RequestTimedOutError } from "../api/errors";
import { defaultTransport, fetchWithin, type Transport } from "../api/request";
import { normaliseAvatarUrl, type DesktopAuthSession } from "./session";

export const EXCHANGE_CODE_REJECTED_TEXT = "Sign-in code was invalid or expired. Please try again.";
export const EXCHANGE_FAILED_TEXT = "Could not complete sign-in. Please try again.";
export const EXCHANGE_INVALID_SESSION_TEXT = "Sign-in returned an invalid session.";
export const EXCHANGE_UNREACHABLE_TEXT = "Could not reach the API to complete sign-in.";

export type SignInExchangeResult =
  | { kind: "ok"; session: DesktopAuthSession }
  | { kind: "error"; message: string };

function failed(message: string): SignInExchangeResult {
  return { kind: "error", message };
}

export async function exchangeSignInCode(
  apiBaseUrl: string,
  code: string,
  codeVerifier: string,
  transport: Transport = defaultTransport,
): Promise<SignInExchangeResult> {
  let answer: unknown;
  try {
    const { response, text } = await fetchWithin(
      transport,
      apiUrl("/auth/bridge/exchange", apiBaseUrl),
      { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code, code_verifier: codeVerifier }) },
      (response) => response.ok,
    );
    if (!response.ok) return failed(response.status === 400 ? EXCHANGE_CODE_REJECTED_TEXT : EXCHANGE_FAILED_TEXT);
    answer = JSON.parse(text);
  } catch (failure) {
    return failed(failure instanceof RequestTimedOutError ? REQUEST_TIMED_OUT_TEXT : EXCHANGE_UNREACHABLE_TEXT);
  }

  const record = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const { access_token: accessToken, expires_at_ms: expiresAtEpochMs } = record;
  // A blank token would be a session that every request refuses and that the
  // stored form cannot hold; it is as invalid as a missing one.
  if (typeof accessToken !== "string" || accessToken.trim() === "") return failed(EXCHANGE_INVALID_SESSION_TEXT);
  if (typeof expiresAtEpochMs !== "number" || !Number.isFinite(expiresAtEpochMs)) {
    return failed(EXCHANGE_INVALID_SESSION_TEXT);
  }
  return { kind: "ok", session: { accessToken, expiresAtEpochMs, avatarUrl: normaliseAvatarUrl(record.avatar_url) } };
}
