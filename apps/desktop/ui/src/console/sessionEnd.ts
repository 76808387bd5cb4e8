// Ending a session, by the user's request or because the service refused it.
import { webUrl } from "../api/urls";
import { emptyDirectory } from "../businesses/directory";
import { resetEntityState } from "../entities/state";
import { clearStoredSession } from "../session/store";
import { resetUpdateBanner } from "../updates/state";
import type { ConsoleApp } from "./app";
import type { ConsoleStatus, RootState } from "./state";

function signedOutState(state: RootState, notice: string | null, status: ConsoleStatus): RootState {
  return {
    ...state,
    session: { auth: { kind: "signed_out" }, signedOutNotice: notice, generation: state.session.generation + 1 },
    account: { ...state.account, profile: null, menuOpen: false },
    class: { ...state.class, connection: null },
    businesses: emptyDirectory(state.businesses),
    entities: resetEntityState(state.entities),
    updates: resetUpdateBanner(state.updates),
    status,
  };
}

function endSession(app: ConsoleApp, notice: string | null, status: ConsoleStatus): void {
  const { shell, storage, settings } = app.deps;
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
