// Signing in from the signed-out screen, and restoring a stored session at start.
import { errorText } from "../api/errors";
import type { SignInFlow } from "../api/urls";
import { isSessionExpired, type DesktopAuthSession } from "../session/session";
import { runDesktopSignIn } from "../session/signIn";
import { clearStoredSession, loadStoredSession } from "../session/store";
import type { ConsoleApp } from "./app";
import { loadDesktopData } from "./desktopData";
import { answerFor, beginLoad, isStaleAnswer } from "./loads";
import type { RootState } from "./state";

export const SIGN_IN_FAILED_TEXT = "Sign in failed.";

function signedInState(state: RootState, session: DesktopAuthSession): RootState {
  return {
    ...state,
    session: { auth: { kind: "signed_in", session }, signedOutNotice: null, generation: state.session.generation + 1 },
  };
}

// The attempts of each console: a cancel overtakes the one under way.
const SIGN_IN = "signIn";

export async function startSignIn(app: ConsoleApp, flow: SignInFlow): Promise<void> {
  if (app.store.get().session.auth.kind !== "signed_out") return;
  const attempt = beginLoad(app, SIGN_IN);
  app.store.update((state) => ({ ...state, session: { ...state.session, auth: { kind: "signing_in" } } }));

  const { shell, transport, random, sha256, settings } = app.deps;
  let session: DesktopAuthSession;
  try {
    session = await runDesktopSignIn(
      {
        shell,
        transport,
        random,
        sha256,
        apiBaseUrl: settings.apiBaseUrl,
        desktopAuthUrl: settings.desktopAuthUrl,
        wanted: attempt.current,
      },
      flow,
    );
  } catch (failure) {
    // Cancelled: the cancel has already put the signed-out screen back.
    if (!attempt.current()) return;
    // The newest outcome is what the user needs to read: an older notice
    // (an expired sign-in, say) gives way to this attempt's failure.
    app.store.update((state) => ({
      ...state,
      session: { ...state.session, auth: { kind: "signed_out" }, signedOutNotice: null },
      status: { kind: "error", message: errorText(failure, SIGN_IN_FAILED_TEXT) },
    }));
    return;
  }

  app.store.update((state) => signedInState(state, session));
  await loadDesktopData(app, session, { beganSignedOut: true });
}

// "Cancel" while the console waits for the browser: back to the signed-out
// screen at once; the shell ends its wait and frees the callback port, and
// whatever the attempt still brings (a code, its failure) changes nothing.
export function cancelSignIn(app: ConsoleApp): void {
  if (app.store.get().session.auth.kind !== "signing_in") return;
  beginLoad(app, SIGN_IN);
  app.store.update((state) => ({ ...state, session: { ...state.session, auth: { kind: "signed_out" } } }));
  app.deps.shell.cancelSignIn().catch(() => undefined);
}

// Runs once at start, beside the automatic update check. A session found after
// the user has started a sign-in, or after any session began or ended, is dropped
// (an expired one is still cleared, unless a session began or ended meanwhile).
export async function restoreStoredSession(app: ConsoleApp): Promise<void> {
  const ticket = beginLoad(app, "restore");
  const { shell, storage, now } = app.deps;
  const stillSignedOut = () => app.store.get().session.auth.kind === "signed_out";
  let session: DesktopAuthSession | null;
  try {
    session = await answerFor(ticket, loadStoredSession(shell, storage));
  } catch (failure) {
    if (isStaleAnswer(failure)) return;
    throw failure;
  }
  if (session === null) return;

  // An expired session is cleared even when a sign-in has started meanwhile.
  if (isSessionExpired(session, now())) {
    void clearStoredSession(shell, storage);
    return;
  }
  if (!stillSignedOut()) return;
  app.store.update((state) => signedInState(state, session));
  await loadDesktopData(app, session, { beganSignedOut: true });
}
