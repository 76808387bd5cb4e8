// One desktop sign-in attempt: the browser signs in on the service's page, the
// shell's loopback listener hands back the code, and the code is exchanged.
import { desktopAuthUrl, type SignInFlow } from "../api/urls";
import type { Transport } from "../api/request";
import type { Shell } from "../shell/shell";
import { exchangeSignInCode } from "./exchange";
import { makePkceAttempt, type RandomSource, type Sha256 } from "./pkce";
import type { DesktopAuthSession } from "./session";
import { saveStoredSession } from "./store";

export const SIGN_IN_REDIRECT_PORT = 8976;
export const INVALID_AUTH_RESPONSE_TEXT = "Invalid auth response from desktop command.";

export interface SignInDeps {
  shell: Shell;
  // Whether the attempt is still wanted; the user may cancel it at any step.
  // One no longer wanted ends with SignInCancelled and stores no session.
  wanted?: () => boolean;
  transport: Transport;
  random: RandomSource;
  sha256: Sha256;
  apiBaseUrl: string;
  desktopAuthUrl: string;
}

// The sign-in page URL: "flow", then "state" and "code_challenge", each
// replacing a parameter of the same name. The shell adds "port".
export function signInPageUrl(pageUrl: string, flow: SignInFlow, state: string, codeChallenge: string): string {
  const url = new URL(desktopAuthUrl(flow, pageUrl));
  url.searchParams.set("state", state);
  url.searchParams.set("code_challenge", codeChallenge);
  return url.toString();
}

// The failure of an attempt the user cancelled.
export class SignInCancelled extends Error {
  constructor() {
    super("Sign-in was cancelled.");
    this.name = "SignInCancelled";
  }
}

// Returns the new session, or fails with a message text (an Error of ours, or
// the shell command's own text).
export async function runDesktopSignIn(deps: SignInDeps, flow: SignInFlow): Promise<DesktopAuthSession> {
  const stillWanted = () => {
    if (deps.wanted && !deps.wanted()) throw new SignInCancelled();
  };
  const { state, codeVerifier, codeChallenge } = await makePkceAttempt(deps.random, deps.sha256);

  let result: unknown;
  try {
    result = await deps.shell.loginWithBrowser({
      signInUrl: signInPageUrl(deps.desktopAuthUrl, flow, state, codeChallenge),
      redirectPort: SIGN_IN_REDIRECT_PORT,
      expectedState: state,
    });
  } catch (failure) {
    stillWanted();
    throw failure;
  }
  stillWanted();
  const code = typeof result === "object" && result !== null ? (result as { code?: unknown }).code : undefined;
  if (typeof code !== "string" || code.trim() === "") throw new Error(INVALID_AUTH_RESPONSE_TEXT);

  const exchanged = await exchangeSignInCode(deps.apiBaseUrl, code, codeVerifier, deps.transport);
  stillWanted();
  if (exchanged.kind === "error") throw new Error(exchanged.message);

  void saveStoredSession(deps.shell, exchanged.session);
  return exchanged.session;
}
