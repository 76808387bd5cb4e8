// Deleting the user's Orvane account and data at the service, after the user
// confirms in a warning box. The root's deletion flag is on while the request
// lives; the menu item reads "Deleting…" and is disabled meanwhile.
import { AuthenticationRequiredError, DESKTOP_SIGN_IN_EXPIRED_TEXT, StepUpRequiredError } from "../api/errors";
import { apiRequest } from "../api/request";
import { apiUrl } from "../api/urls";
import { setStatusError, type ConsoleApp } from "../console/app";
import { answerFor, beginLoad, isStaleAnswer } from "../console/loads";
import { signOut } from "../console/sessionEnd";
import { handleSessionError } from "../console/sessionErrors";
import { sessionInHand } from "../console/state";
import type { DesktopAuthSession } from "../session/session";
import { deletionFailureResult, type DeleteAccountResult } from "./deletionResult";

export const DELETE_CONFIRM_QUESTION =
  "Are you sure? This will permanently delete all your Orvane data and account.";
export const DELETE_DIALOG_TITLE = "Delete Orvane account/data";
export const DELETE_BUTTON_LABEL = "Delete";
export const CANCEL_BUTTON_LABEL = "Cancel";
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

async function requestDeletion(app: ConsoleApp, session: DesktopAuthSession): Promise<DeleteAccountResult> {
  try {
    // The service's success body says nothing more than its status.
    await apiRequest(
      apiUrl("/me", app.deps.settings.apiBaseUrl),
      session.accessToken,
      { method: "DELETE", authExpiredMessage: DESKTOP_SIGN_IN_EXPIRED_TEXT, readSuccessBody: false },
      app.deps.transport,
    );
    return { kind: "ok" };
  } catch (failure) {
    return deletionFailureResult(failure);
  }
}

function actOn(app: ConsoleApp, result: DeleteAccountResult): void {
  switch (result.kind) {
    case "ok":
      signOut(app);
      app.store.update((state) => ({ ...state, session: { ...state.session, signedOutNotice: ACCOUNT_DELETED_NOTICE } }));
      return;
    case "step_up_required":
      handleSessionError(app, new StepUpRequiredError(result.message));
      return;
    // The deletion began signed in, so a bare 401 keeps the session.
    case "unauthorized":
      handleSessionError(app, new AuthenticationRequiredError(result.message));
      return;
    case "error":
      setStatusError(app, result.message);
  }
}

export async function deleteAccount(app: ConsoleApp): Promise<void> {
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
    actOn(app, await answerFor(ticket, requestDeletion(app, session)));
  } catch (failure) {
    // An answer for a session that has ended meanwhile changes nothing.
    if (!isStaleAnswer(failure)) throw failure;
  } finally {
    setDeletionRunning(app, false);
  }
}
