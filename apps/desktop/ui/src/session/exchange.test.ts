import { describe, expect, it, vi } from "vitest";
import { REQUEST_TIMED_OUT_TEXT } from "../api/errors";
import { REQUEST_TIME_LIMIT_MS, type Transport } from "../api/request";
import {
  exchangeSignInCode,
  EXCHANGE_CODE_REJECTED_TEXT,
  EXCHANGE_FAILED_TEXT,
  EXCHANGE_INVALID_SESSION_TEXT,
  EXCHANGE_UNREACHABLE_TEXT,
} from "./exchange";

function transportOf(answer: () => Promise<Response>) {
  return vi.fn<Transport>(answer);
}

describe("exchangeSignInCode", () => {
  it("posts code and verifier in that order, without a bearer token, to the API's exchange path", async () => {
    const transport = transportOf(async () => new Response('{"access_token":"tok","expires_at_ms":77}'));
    const result = await exchangeSignInCode("https://api.test/base", "c0de", "verif", transport);
    expect(result).toEqual({ kind: "ok", session: { accessToken: "tok", expiresAtEpochMs: 77, avatarUrl: null } });
    const [url, init] = transport.mock.calls[0]!;
    expect(url).toBe("https://api.test/auth/bridge/exchange");
    expect(init.method).toBe("POST");
    expect(init.body).toBe('{"code":"c0de","code_verifier":"verif"}');
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
    expect(init.signal).toBeInstanceOf(AbortSignal);
    expect(init.cache).toBeUndefined();
  });

  it.each<[string, () => Promise<Response>, unknown]>([
    ["400", async () => new Response('{"error":"x"}', { status: 400 }), { kind: "error", message: EXCHANGE_CODE_REJECTED_TEXT }],
    ["401", async () => new Response("", { status: 401 }), { kind: "error", message: EXCHANGE_FAILED_TEXT }],
    ["500", async () => new Response("<html/>", { status: 500 }), { kind: "error", message: EXCHANGE_FAILED_TEXT }],
    ["no network", async () => Promise.reject(new TypeError("Load failed")), { kind: "error", message: EXCHANGE_UNREACHABLE_TEXT }],
    ["a body that is not JSON", async () => new Response("ok"), { kind: "error", message: EXCHANGE_UNREACHABLE_TEXT }],
    ["an expiry given as text", async () => new Response('{"access_token":"t","expires_at_ms":"77"}'), { kind: "error", message: EXCHANGE_INVALID_SESSION_TEXT }],
    ["a missing token", async () => new Response('{"expires_at_ms":77}'), { kind: "error", message: EXCHANGE_INVALID_SESSION_TEXT }],
    ["an empty token", async () => new Response('{"access_token":"","expires_at_ms":77}'), { kind: "error", message: EXCHANGE_INVALID_SESSION_TEXT }],
    ["JSON null", async () => new Response("null"), { kind: "error", message: EXCHANGE_INVALID_SESSION_TEXT }],
    [
      "a blank avatar",
      async () => new Response('{"access_token":"t","expires_at_ms":77,"avatar_url":"   "}'),
      { kind: "ok", session: { accessToken: "t", expiresAtEpochMs: 77, avatarUrl: null } },
    ],
    [
      "an avatar with blanks around",
      async () => new Response('{"access_token":"t","expires_at_ms":77,"avatar_url":" https://img/a.png "}'),
      { kind: "ok", session: { accessToken: "t", expiresAtEpochMs: 77, avatarUrl: "https://img/a.png" } },
    ],
  ])("answer %s", async (_name, answer, expected) => {
    await expect(exchangeSignInCode("https://api.test", "c", "v", transportOf(answer))).resolves.toEqual(expected);
  });

  it("gives up after 30 s without an answer", async () => {
    vi.useFakeTimers();
    try {
      const result = exchangeSignInCode("https://api.test", "c", "v", transportOf(() => new Promise<Response>(() => undefined)));
      await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS);
      await expect(result).resolves.toEqual({ kind: "error", message: REQUEST_TIMED_OUT_TEXT });
    } finally {
      vi.useRealTimers();
    }
  });
});
