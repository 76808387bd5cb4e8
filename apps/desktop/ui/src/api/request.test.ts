import { afterEach, describe, expect, it, vi } from "vitest";
import { AUTHENTICATION_REQUIRED_TEXT, DESKTOP_SIGN_IN_EXPIRED_TEXT, REQUEST_TIMED_OUT_TEXT, SERVICE_UNREACHABLE_TEXT } from "./errors";
import { apiRequest, REQUEST_TIME_LIMIT_MS, sessionRequest, type Transport } from "./request";

const URL_ = "https://api.test/api/class/business-context";

function answering(response: () => Response) {
  const transport = vi.fn<Transport>(async () => response());
  const sent = () => transport.mock.calls[0]![1];
  return { transport, sent };
}

describe("apiRequest", () => {
  it("sends the bearer token only in its header, with no-store cache and an upper-cased method", async () => {
    const { transport, sent } = answering(() => new Response('{"ok":true}', { status: 200 }));
    await expect(apiRequest(URL_, "tok", { method: "put", body: '{"businessCode":"A"}' }, transport)).resolves.toEqual({ ok: true });
    const init = sent();
    const headers = init.headers as Headers;
    expect(transport.mock.calls[0]![0]).toBe(URL_);
    expect(init.method).toBe("PUT");
    expect(init.cache).toBe("no-store");
    expect(init.body).toBe('{"businessCode":"A"}');
    expect(headers.get("Authorization")).toBe("Bearer tok");
    expect(headers.get("Content-Type")).toBe("application/json");
  });

  it.each([
    ["absent", undefined],
    ["empty", ""],
  ])("a request whose body is %s carries no content type and no body", async (_name, body) => {
    const { transport, sent } = answering(() => new Response(null, { status: 204 }));
    await apiRequest(URL_, "tok", { method: "POST", body }, transport);
    expect((sent().headers as Headers).has("Content-Type")).toBe(false);
    expect(sent().method).toBe("POST");
    expect("body" in sent()).toBe(false);
  });

  it.each<[string, HeadersInit]>([
    ["a header collection", new Headers({ "content-type": "text/plain", "X-Trace": "1" })],
    ["a list of pairs", [["content-type", "text/plain"], ["X-Trace", "1"]]],
    ["a map", { "content-type": "text/plain", "X-Trace": "1" }],
  ])("caller headers given as %s replace defaults of the same name", async (_name, headers) => {
    const { transport, sent } = answering(() => new Response("{}", { status: 200 }));
    await apiRequest(URL_, "tok", { method: "PUT", body: "{}", headers }, transport);
    const sentHeaders = sent().headers as Headers;
    expect(sentHeaders.get("Content-Type")).toBe("text/plain");
    expect(sentHeaders.get("X-Trace")).toBe("1");
    expect(sentHeaders.get("Authorization")).toBe("Bearer tok");
  });

  it("passes other transport options through; the caller's abort reaches the request", async () => {
    const { transport, sent } = answering(() => new Response("{}", { status: 200 }));
    const caller = new AbortController();
    await apiRequest(URL_, "tok", { signal: caller.signal, credentials: "omit" }, transport);
    expect(sent().credentials).toBe("omit");
    expect(sent().method).toBe("GET");
    expect(sent().signal?.aborted).toBe(false);
    caller.abort();
    expect(sent().signal?.aborted).toBe(true);
  });

  it.each([
    ["204", () => new Response(null, { status: 204 })],
    ["205", () => new Response(null, { status: 205 })],
    ["200 with an empty body", () => new Response("", { status: 200 })],
    ["200 with a blank body", () => new Response(" \n\t", { status: 200 })],
  ])("%s answers an empty record", async (_name, response) => {
    const { transport } = answering(response);
    await expect(apiRequest(URL_, "tok", {}, transport)).resolves.toEqual({});
  });

  it("does not read the body of a 204", async () => {
    const response = new Response(null, { status: 204 });
    const text = vi.spyOn(response, "text");
    await apiRequest(URL_, "tok", {}, async () => response);
    expect(text).not.toHaveBeenCalled();
  });

  it("fails a success whose body is not JSON", async () => {
    const { transport } = answering(() => new Response("<html>ok</html>", { status: 200 }));
    await expect(apiRequest(URL_, "tok", {}, transport)).rejects.toBeInstanceOf(SyntaxError);
  });

  it("leaves a success body unread when asked, but still classifies a failure", async () => {
    const success = new Response("<html>deleted</html>", { status: 200 });
    const text = vi.spyOn(success, "text");
    await expect(apiRequest(URL_, "tok", { readSuccessBody: false }, async () => success)).resolves.toEqual({});
    expect(text).not.toHaveBeenCalled();
    const { transport, sent } = answering(() => new Response('{"error":"Recent sign-in needed"}', { status: 403 }));
    await expect(apiRequest(URL_, "tok", { readSuccessBody: false }, transport)).rejects.toMatchObject({
      name: "StepUpRequiredError",
      message: "Recent sign-in needed",
    });
    expect("readSuccessBody" in sent()).toBe(false);
  });

  it.each([
    ["a 500 with an HTML body", () => new Response("<h1>Oops</h1>", { status: 500 }), "Error", "Request failed with 500"],
    ["a bare 401", () => new Response("", { status: 401 }), "AuthenticationRequiredError", AUTHENTICATION_REQUIRED_TEXT],
    ["a 403 invite denial", () => new Response('{"error":"invite-only"}', { status: 403 }), "InviteAccessDeniedError", expect.any(String)],
    ["a 404 with a text", () => new Response('{"error":"Fund not found"}', { status: 404 }), "Error", "Fund not found"],
  ])("classifies %s", async (_name, response, kind, message) => {
    const { transport } = answering(response);
    await expect(apiRequest(URL_, "tok", {}, transport)).rejects.toMatchObject({ name: kind, message });
  });

  it("gives a bare 401 the caller's expired message", async () => {
    const { transport } = answering(() => new Response("", { status: 401 }));
    await expect(apiRequest(URL_, "tok", { authExpiredMessage: "custom" }, transport)).rejects.toMatchObject({
      name: "AuthenticationRequiredError",
      message: "custom",
    });
  });

  it.each<[string, Transport]>([
    ["the fetch rejects", async () => Promise.reject(new TypeError("Load failed"))],
    [
      "the body breaks off",
      async () => new Response(new ReadableStream({ pull: (c) => c.error(new TypeError("Connection reset")) }), { status: 200 }),
    ],
  ])("a transport failure (%s) fails in our words and logs the transport's", async (_name, transport) => {
    const log = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const failed = apiRequest(URL_, "tok", {}, transport);
    await expect(failed).rejects.toMatchObject({ name: "ServiceUnreachableError", message: SERVICE_UNREACHABLE_TEXT });
    expect(String(log.mock.calls[0]?.[0])).toMatch(/GET \/api\/class\/business-context could not be sent or answered: TypeError/);
    expect(String(log.mock.calls[0]?.[0])).not.toContain("tok");
    log.mockRestore();
  });

  describe("the time limit", () => {
    afterEach(() => vi.useRealTimers());

    it.each<[string, (signal: AbortSignal) => Promise<Response>]>([
      ["no answer at all, from a transport that ignores the abort", () => new Promise<Response>(() => undefined)],
      ["headers, then a body that never ends", async () => new Response(new ReadableStream({ start: () => undefined }), { status: 200 })],
    ])("%s: abandoned after 30 s, the request aborted", async (_name, answer) => {
      vi.useFakeTimers();
      let sentSignal: AbortSignal | undefined;
      const transport: Transport = (_url, init) => {
        sentSignal = init.signal ?? undefined;
        return answer(sentSignal!);
      };
      const pending = apiRequest(URL_, "tok", {}, transport);
      const outcome = expect(pending).rejects.toMatchObject({ name: "RequestTimedOutError", message: REQUEST_TIMED_OUT_TEXT });
      await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 1);
      expect(sentSignal?.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await outcome;
      expect(sentSignal?.aborted).toBe(true);
    });

    it("an answer within the limit is taken, and no time-out follows", async () => {
      vi.useFakeTimers();
      const late = deferredResponse();
      const pending = apiRequest(URL_, "tok", {}, () => late.promise);
      await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 5);
      late.resolve(new Response('{"ok":1}', { status: 200 }));
      await expect(pending).resolves.toEqual({ ok: 1 });
      await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS);
    });
  });
});

function deferredResponse() {
  let resolve!: (response: Response) => void;
  const promise = new Promise<Response>((res) => (resolve = res));
  return { promise, resolve };
}

describe("sessionRequest", () => {
  it("uses the session's token and the desktop sign-in-expired text", async () => {
    const { transport, sent } = answering(() => new Response('{"error":"Unauthorized."}', { status: 401 }));
    const session = { accessToken: "s-token", expiresAtEpochMs: 1, avatarUrl: null };
    await expect(sessionRequest(URL_, session, {}, transport)).rejects.toMatchObject({
      name: "AuthenticationRequiredError",
      message: DESKTOP_SIGN_IN_EXPIRED_TEXT,
    });
    expect((sent().headers as Headers).get("Authorization")).toBe("Bearer s-token");
  });
});
