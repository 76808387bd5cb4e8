// Ending a session, by the user's request or because the service refused it.
// Nothing of the user stays for the next one: their Class connection and the
// connect panel's fields, the businesses and the selection, both searches, the
// entity list, the open entity with its edits, the account menu and the status.
import { webUrl } from "../api/urls";
import { clearStoredSession } from "../session/store";
import type { ConsoleApp } from "./app";
import { initialBusinessesSlice } from "./businessState";
import { initialClassSlice } from "./classState";
import { clearContextQueue } from "./contextQueue";
import { initialEntitiesSlice } from "./entityState";
import { forgetRetries } from "./reachability";
import type { ConsoleStatus, RootState } from "./state";
import { askBeforeDiscarding } from "./unsavedEdits";
import { resetUpdateBanner } from "./updateState";

function signedOutState(state: RootState, notice: string | null, status: ConsoleStatus): RootState {
  return {
    ...state,
    session: { auth: { kind: "signed_out" }, signedOutNotice: notice, generation: state.session.generation + 1 },
    account: { ...state.account, profile: null, menuOpen: false },
    updates: resetUpdateBanner(state.updates),
    class: initialClassSlice,
    businesses: initialBusinessesSlice,
    entities: initialEntitiesSlice,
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

// Ends the session now, whatever is unsaved (the account deletion has asked before it began).
export function signOutNow(app: ConsoleApp): void {
  endSession(app, null, { kind: "idle" });
}

// The account menu's "Sign out": with unsaved edits, only once the user chose to discard them.
export function signOut(app: ConsoleApp): Promise<void> {
  return askBeforeDiscarding(app, "sign-out", () => {
    // Signed out meanwhile (the service ended the session while the box was up): nothing to end.
    if (app.store.get().session.auth.kind === "signed_in") signOutNow(app);
  });
}
