// Ending a session, by the user's request or because the service refused it.
import { webUrl } from "../api/urls";
import { clearStoredSession } from "../session/store";
import type { ConsoleApp } from "./app";
import { clearContextQueue } from "./contextQueue";
import { forgetRetries } from "./reachability";
import type { ConsoleStatus, RootState } from "./state";
import { leaveWorkspace } from "./transitions";
import { resetUpdateBanner } from "./updateState";

function signedOutState(state: RootState, notice: string | null, status: ConsoleStatus): RootState {
  return {
    ...leaveWorkspace(state, null),
    session: { auth: { kind: "signed_out" }, signedOutNotice: notice, generation: state.session.generation + 1 },
    account: { ...state.account, profile: null, menuOpen: false },
    updates: resetUpdateBanner(state.updates),
    status,
  };
}

function endSession(app: ConsoleApp, notice: string | null, status: ConsoleStatus): void {
  const { shell, storage, settings } = app.deps;
  // Nothing of this session waits for its turn or for a retry any more.
  clearContextQueue(app);
  forgetRetries(app);
  void clearStoredSession(shell, storage);
  app.store.update((state) => signedOutState(state, notice, status));
  // The web site's own sign-out page; the local sign-out has already happened.
  shell.openUrl(webUrl("/desktop-signout", settings.webBaseUrl)).catch(() => undefined);
}

export function endSessionWithMessage(app: ConsoleApp, message: string): void {
  endSession(app, message, { kind: "error", message });
}

export function signOut(app: ConsoleApp): void {
  endSession(app, null, { kind: "idle" });
}
