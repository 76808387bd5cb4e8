import { describe, expect, it, vi } from "vitest";
import type { Transport } from "../api/request";
import { deferred, fakeShell } from "../testing/fakes";
import { EXCHANGE_CODE_REJECTED_TEXT } from "./exchange";
import { codeChallengeS256, platformSha256 } from "./pkce";
import { INVALID_AUTH_RESPONSE_TEXT, runDesktopSignIn, SignInCancelled, signInPageUrl, type SignInDeps } from "./signIn";
import { SECURE_SESSION_KEY } from "./store";

const okExchange: Transport = async () => new Response('{"access_token":"tok","expires_at_ms":99}');

function deps(overrides: Partial<SignInDeps> = {}): SignInDeps {
  return {
    shell: fakeShell(),
    transport: okExchange,
    random: (bytes) => crypto.getRandomValues(bytes),
    sha256: platformSha256,
    apiBaseUrl: "https://api.test",
    desktopAuthUrl: "https://web.test/desktop-auth",
    ...overrides,
  };
}

describe("signInPageUrl", () => {
  it.each([
    ["the default page", "https://web.test/desktop-auth", "https://web.test/desktop-auth?flow=sign-up&state=S&code_challenge=C"],
    [
      "a page that already carries the parameters",
      "https://web.test/desktop-auth?state=old&flow=x&code_challenge=old&keep=1",
      "https://web.test/desktop-auth?state=S&flow=sign-up&code_challenge=C&keep=1",
    ],
  ])("%s", (_name, page, expected) => {
    expect(signInPageUrl(page, "sign-up", "S", "C")).toBe(expected);
  });
});

describe("runDesktopSignIn", () => {
  it("asks the shell to sign in on port 8976 with the state, and exchanges the code with the verifier", async () => {
    const transport = vi.fn<Transport>(okExchange);
    const d = deps({ transport });
    const session = await runDesktopSignIn(d, "sign-in");
    expect(session).toEqual({ accessToken: "tok", expiresAtEpochMs: 99, avatarUrl: null });

    const request = vi.mocked(d.shell.loginWithBrowser).mock.calls[0]![0];
    expect(request.redirectPort).toBe(8976);
    const page = new URL(request.signInUrl);
    expect([...page.searchParams.keys()]).toEqual(["flow", "state", "code_challenge"]);
    expect(page.searchParams.get("flow")).toBe("sign-in");
    expect(page.searchParams.get("state")).toBe(request.expectedState);
    expect(request.expectedState).toHaveLength(32);

    const body = JSON.parse(transport.mock.calls[0]![1].body as string);
    expect(body.code).toBe("the-code");
    expect(body.code_verifier).toHaveLength(64);
    expect(page.searchParams.get("code_challenge")).toBe(await codeChallengeS256(body.code_verifier));
  });

  it("sends the code as returned, untrimmed", async () => {
    const transport = vi.fn<Transport>(okExchange);
    const shell = fakeShell({ loginWithBrowser: async () => ({ code: " c " }) });
    await runDesktopSignIn(deps({ shell, transport }), "sign-up");
    expect(JSON.parse(transport.mock.calls[0]![1].body as string).code).toBe(" c ");
  });

  it.each([
    ["no code", {}],
    ["a blank code", { code: "  " }],
    ["a code that is not text", { code: 42 }],
    ["nothing at all", null],
  ])("fails on %s without exchanging", async (_name, result) => {
    const transport = vi.fn<Transport>(okExchange);
    const shell = fakeShell({ loginWithBrowser: async () => result as never });
    await expect(runDesktopSignIn(deps({ shell, transport }), "sign-in")).rejects.toThrow(INVALID_AUTH_RESPONSE_TEXT);
    expect(transport).not.toHaveBeenCalled();
  });

  it("fails with the exchange's text and stores nothing", async () => {
    const shell = fakeShell();
    const transport: Transport = async () => new Response("", { status: 400 });
    await expect(runDesktopSignIn(deps({ shell, transport }), "sign-in")).rejects.toThrow(EXCHANGE_CODE_REJECTED_TEXT);
    expect(shell.secureSet).not.toHaveBeenCalled();
  });

  it("passes the shell's own failure text on unchanged", async () => {
    const shell = fakeShell({ loginWithBrowser: async () => Promise.reject("Timed out waiting for sign-in callback.") });
    await expect(runDesktopSignIn(deps({ shell }), "sign-in")).rejects.toBe("Timed out waiting for sign-in callback.");
  });

  it("returns without waiting for the keychain write", async () => {
    const write = deferred<void>();
    const shell = fakeShell({ secureSet: vi.fn(() => write.promise) });
    await expect(runDesktopSignIn(deps({ shell }), "sign-in")).resolves.toMatchObject({ accessToken: "tok" });
    expect(shell.secureSet).toHaveBeenCalledWith(SECURE_SESSION_KEY, '{"accessToken":"tok","expiresAtEpochMs":99,"avatarUrl":null}');
    write.reject("Keychain refused");
  });

  it.each<[string, number]>([
    ["while the browser signs in", 1],
    ["while the code is exchanged", 2],
  ])("an attempt cancelled %s ends as cancelled and stores no session", async (_name, askedBeforeCancel) => {
    let asked = 0;
    let wanted = true;
    const d = deps({
      wanted: () => {
        asked += 1;
        if (asked === askedBeforeCancel) wanted = false;
        return wanted;
      },
    });
    await expect(runDesktopSignIn(d, "sign-in")).rejects.toBeInstanceOf(SignInCancelled);
    expect(vi.mocked(d.shell.secureSet)).not.toHaveBeenCalled();
  });
});
