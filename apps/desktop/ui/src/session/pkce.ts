// Proof Key for Code Exchange (RFC 7636) with the S256 method.

export type RandomSource = (bytes: Uint8Array) => Uint8Array;
export type Sha256 = (data: Uint8Array) => Promise<ArrayBuffer>;

export const platformRandom: RandomSource = (bytes) => crypto.getRandomValues(bytes);
export const platformSha256: Sha256 = (data) => crypto.subtle.digest("SHA-256", data as BufferSource);

// RFC 4648 section 5: base64 with the URL- and filename-safe alphabet, and
// (RFC 7636 appendix A) without the trailing "=" padding.
export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// A random value of `length` bytes as unpadded base64url text.
export function randomBase64Url(length: number, random: RandomSource = platformRandom): string {
  return base64UrlEncode(random(new Uint8Array(length)));
}

// RFC 7636 section 4.2: code_challenge = BASE64URL-ENCODE(SHA256(ASCII(code_verifier))).
export async function codeChallengeS256(verifier: string, sha256: Sha256 = platformSha256): Promise<string> {
  const digest = await sha256(new TextEncoder().encode(verifier));
  return base64UrlEncode(new Uint8Array(digest));
}

export const STATE_BYTES = 24;
export const VERIFIER_BYTES = 48;

export interface PkceAttempt {
  state: string;
  codeVerifier: string;
  codeChallenge: string;
}

// RFC 7636 section 4.1: the verifier is made from 32 or more random octets; 48
// give 64 characters, within the 43 to 128 the RFC allows.
export async function makePkceAttempt(
  random: RandomSource = platformRandom,
  sha256: Sha256 = platformSha256,
): Promise<PkceAttempt> {
  const state = randomBase64Url(STATE_BYTES, random);
  const codeVerifier = randomBase64Url(VERIFIER_BYTES, random);
  return { state, codeVerifier, codeChallenge: await codeChallengeS256(codeVerifier, sha256) };
}
