import { useEffect, useRef } from "preact/hooks";
import { SupportContactLine } from "../account/SupportContactLine";
import { needsSupportContact, signedOutMessage } from "../api/texts";
import type { ConsoleApp } from "../root/app";
import { cancelSignIn, startSignIn } from "../root/signIn";
import type { RootState } from "../root/state";
import { useRootSelection } from "../root/useRootState";
import { CONSOLE_TITLE } from "./title";

export const SIGNING_IN_LABEL = "Signing in...";
export const SIGN_IN_AGAIN_LABEL = "Sign in again";
export const SIGN_IN_LABEL = "Sign in";
export const SIGN_UP_LABEL = "Sign up";
export const CANCEL_SIGN_IN_LABEL = "Cancel";
export const SIGN_IN_EXPLANATION = "The app opens a secure Clerk sign-in session and returns automatically.";

// The notice wins over the status message.
export function signedOutScreenMessage(state: Pick<RootState, "session" | "status">): string | null {
  const { signedOutNotice } = state.session;
  if (signedOutNotice) return signedOutMessage(signedOutNotice);
  return state.status.kind === "error" ? signedOutMessage(state.status.message) : null;
}

export function primaryButtonLabel(signingIn: boolean, message: string | null): string {
  if (signingIn) return SIGNING_IN_LABEL;
  return message?.toLowerCase().includes("sign-in expired") ? SIGN_IN_AGAIN_LABEL : SIGN_IN_LABEL;
}

// Shown while the console waits for the browser. It takes the keyboard focus
// from the button just pressed, which is disabled now.
function CancelButton({ app }: { app: ConsoleApp }) {
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (document.activeElement === null || document.activeElement === document.body || (document.activeElement as HTMLButtonElement).disabled) {
      button.current?.focus();
    }
  }, []);
  return (
    <button ref={button} type="button" class="btn-secondary" data-testid="cancel-sign-in" onClick={() => cancelSignIn(app)}>
      {CANCEL_SIGN_IN_LABEL}
    </button>
  );
}

export function SignedOutScreen({ app }: { app: ConsoleApp }) {
  const state = useRootSelection(app, (root) => ({ session: root.session, status: root.status }));
  const signingIn = state.session.auth.kind === "signing_in";
  const message = signedOutScreenMessage(state);
  return (
    <main class="auth-area" data-testid="signed-out-screen">
      <section class="auth-card desktop-auth-card" aria-labelledby="auth-card-title">
        <h1 id="auth-card-title" class="page-title">
          {CONSOLE_TITLE}
        </h1>
        {message && (
          <p class="error-banner" role="alert" data-testid="signed-out-notice">
            {message}
          </p>
        )}
        {needsSupportContact(message) && <SupportContactLine app={app} />}
        <button
          type="button"
          class="btn-primary"
          data-testid="sign-in-button"
          disabled={signingIn}
          onClick={() => void startSignIn(app, "sign-in")}
        >
          {primaryButtonLabel(signingIn, message)}
        </button>
        <button
          type="button"
          class="btn-secondary"
          data-testid="sign-up-button"
          disabled={signingIn}
          onClick={() => void startSignIn(app, "sign-up")}
        >
          {SIGN_UP_LABEL}
        </button>
        {signingIn && <CancelButton app={app} />}
        <p class="auth-explanation">{SIGN_IN_EXPLANATION}</p>
      </section>
    </main>
  );
}
