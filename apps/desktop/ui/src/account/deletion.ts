// Deleting the user's Orvane account and data at the service, after the user
// confirms in a warning box. The root's deletion flag is on while the request
// lives; the menu item reads "Deleting…" and is disabled meanwhile.
import { DESKTOP_SIGN_IN_EXPIRED_TEXT } from "../api/errors";
import { apiRequest } from "../api/request";
import { apiUrl } from "../api/urls";
import { setStatusError, type ConsoleApp } from "../root/app";
import { handleFailure } from "../root/failures";
import { answerFor, beginLoad } from "../root/loads";
import { signOutNow } from "../root/sessionEnd";
import { sessionInHand } from "../root/state";
import { askBeforeDiscarding } from "../root/unsavedEdits";
import type { DesktopAuthSession } from "../session/session";

export const DELETE_CONFIRM_QUESTION =
  "Are you sure? This will permanently delete all your Orvane data and account.";
export const DELETE_DIALOG_TITLE = "Delete Orvane account/data";
export const DELETE_BUTTON_LABEL = "Delete";
export const CANCEL_BUTTON_LABEL = "Cancel";
export const DELETE_FAILED_TEXT = "Could not delete account.";
export const ACCOUNT_DELETED_NOTICE =
  "Your Orvane account and data were deleted. Your Clerk login was kept — you can delete it later from Manage account if needed.";

export function confirmDestructiveAction(app: ConsoleApp, question: string): Promise<boolean> {
  return app.deps.dialogs.confirm({
    title: DELETE_DIALOG_TITLE,
    message: question,
    confirmLabel: DELETE_BUTTON_LABEL,
    cancelLabel: CANCEL_BUTTON_LABEL,
  });
}

// Consoles whose confirmation box is up, so that a press that reaches the page
// meanwhile opens no second box.
const confirming = new WeakSet<ConsoleApp>();

function setDeletionRunning(app: ConsoleApp, running: boolean): void {
  app.store.update((state) => ({
    ...state,
    account: { ...state.account, deletionRunning: running, menuOpen: running ? false : state.account.menuOpen },
  }));
}

// The service's success body says nothing more than its status. A failure
// goes down the root's one path, where only the sign-in and step-up outcomes
// touch the session: an invite denial is shown like any other failure here,
// and the session is kept.
async function requestDeletion(app: ConsoleApp, session: DesktopAuthSession): Promise<void> {
  await apiRequest(
    apiUrl("/me", app.deps.settings.apiBaseUrl),
    session.accessToken,
    { method: "DELETE", authExpiredMessage: DESKTOP_SIGN_IN_EXPIRED_TEXT, readSuccessBody: false },
    app.deps.transport,
  );
}

// Unsaved edits of an open entity are asked about first: the deletion ends the session.
export function deleteAccount(app: ConsoleApp): Promise<void> {
  const { account } = app.store.get();
  if (account.deletionRunning || confirming.has(app)) return Promise.resolve();
  return askBeforeDiscarding(app, "delete-account", () => confirmAndDelete(app));
}

async function confirmAndDelete(app: ConsoleApp): Promise<void> {
  const before = app.store.get();
  const session = sessionInHand(before);
  if (!session || before.account.deletionRunning || confirming.has(app)) return;

  confirming.add(app);
  let confirmed = false;
  try {
    confirmed = await confirmDestructiveAction(app, DELETE_CONFIRM_QUESTION);
  } catch {
    // The dialog service failed: nothing is deleted and nothing is shown.
  } finally {
    confirming.delete(app);
  }
  // Cancelled (the menu stays open), or the session ended while the box was up.
  if (!confirmed || sessionInHand(app.store.get()) !== session) return;

  const ticket = beginLoad(app, "accountDeletion");
  setDeletionRunning(app, true);
  try {
    await answerFor(ticket, requestDeletion(app, session));
    signOutNow(app);
    app.store.update((state) => ({ ...state, session: { ...state.session, signedOutNotice: ACCOUNT_DELETED_NOTICE } }));
  } catch (failure) {
    // An answer for a session that has ended meanwhile changes nothing.
    const outcome = handleFailure(app, failure, { fallback: DELETE_FAILED_TEXT, sessionRules: "sign-in and step-up" });
    if (outcome.kind === "message") setStatusError(app, outcome.message);
  } finally {
    setDeletionRunning(app, false);
  }
}
