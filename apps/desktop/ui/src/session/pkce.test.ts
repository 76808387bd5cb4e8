import { describe, expect, it } from "vitest";
import { base64UrlEncode, codeChallengeS256, makePkceAttempt, randomBase64Url } from "./pkce";

// RFC 7636 Appendix B: the verifier made from its 32 example octets.
const RFC_VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

describe("PKCE (RFC 7636)", () => {
  it("derives the S256 challenge of Appendix B", async () => {
    await expect(codeChallengeS256(RFC_VERIFIER)).resolves.toBe(
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
    );
  });

  it("encodes the Appendix B verifier octets as the Appendix B verifier", () => {
    const octets = [
      116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240,
      91, 88, 5, 88, 83, 132, 141, 121,
    ];
    expect(base64UrlEncode(Uint8Array.from(octets))).toBe(RFC_VERIFIER);
  });

  it("uses the URL-safe alphabet without padding", () => {
    expect(base64UrlEncode(Uint8Array.from([0xfb, 0xff]))).toBe("-_8");
    expect(base64UrlEncode(Uint8Array.from([0xff, 0xfe, 0xfd, 0xfc]))).toBe("__79_A");
  });

  it.each([
    [24, 32],
    [48, 64],
    [32, 43],
  ])("%i random bytes give %i characters", (bytes, length) => {
    const value = randomBase64Url(bytes);
    expect(value).toHaveLength(length);
    expect(value).toMatch(/^[A-Za-z0-9_-]+$/);
  });

  it("makes the state and verifier from the random source and the challenge from the verifier", async () => {
    let call = 0;
    const attempt = await makePkceAttempt((bytes) => bytes.fill(++call));
    expect(attempt.state).toBe(base64UrlEncode(new Uint8Array(24).fill(1)));
    expect(attempt.codeVerifier).toBe(base64UrlEncode(new Uint8Array(48).fill(2)));
    expect(attempt.codeChallenge).toBe(await codeChallengeS256(attempt.codeVerifier));
    expect(attempt.codeChallenge).toHaveLength(43);
  });

  it("gives a fresh state and verifier on every attempt", async () => {
    const [a, b] = await Promise.all([makePkceAttempt(), makePkceAttempt()]);
    expect(a.state).not.toBe(b.state);
    expect(a.codeVerifier).not.toBe(b.codeVerifier);
  });
});
