// Unsaved edits of the open entity are never dropped without asking. Every
// action of the user that would empty them asks first in a native box:
// Discard lets the action go on; Keep editing cancels it and brings the
// details panel back with the edits. Actions that keep the edits (closing the
// panel, opening the same record again) never ask, nor do the endings the user
// did not choose (the service ending the session, an expired Class
// connection), which cannot wait for an answer.
import type { ConsoleApp } from "./app";

export type DiscardingAction =
  | "open-another-record"
  | "reopen-same-record"
  | "close-details"
  | "change-business-selection"
  | "connect-another-business"
  | "disconnect-class"
  | "sign-out"
  | "delete-account"
  | "close-window"
  | "session-ended-by-service"
  | "class-connection-expired";

// What each action does to unsaved edits, in the question's words; null for
// the actions that keep them or cannot wait.
const CONSEQUENCES: Readonly<Record<DiscardingAction, string | null>> = {
  "open-another-record": "Opening another record discards them.",
  "reopen-same-record": null,
  "close-details": null,
  "change-business-selection": "Changing the business selection discards them.",
  "connect-another-business": "Connecting another business changes the business selection and discards them.",
  "disconnect-class": "Disconnecting Class discards them.",
  "sign-out": "Signing out discards them.",
  "delete-account": "Deleting your account signs you out and discards them.",
  "close-window": "Quitting discards them.",
  "session-ended-by-service": null,
  "class-connection-expired": null,
};

export const DISCARD_TITLE = "Discard unsaved changes?";
export const DISCARD_LABEL = "Discard";
export const KEEP_EDITING_LABEL = "Keep editing";

export function asksBeforeDiscarding(action: DiscardingAction, dirty: boolean): boolean {
  return dirty && CONSEQUENCES[action] !== null;
}

export function discardQuestion(action: DiscardingAction, record: { fundName: string; fundId: string } | null): string {
  const name = record ? (record.fundName.trim() !== "" ? `${record.fundName} (${record.fundId})` : record.fundId) : null;
  const changes = name ? `Your changes to ${name} have not been saved.` : "Your changes have not been saved.";
  return `${changes} ${CONSEQUENCES[action] ?? ""}`.trim();
}

// Consoles whose question is on screen: a second request meanwhile (another
// close of the window, say) opens no second box and does nothing.
const asking = new WeakSet<ConsoleApp>();

export function isAskingToDiscard(app: ConsoleApp): boolean {
  return asking.has(app);
}

// Resolves once no save of the open entity runs any more.
function saveEnded(app: ConsoleApp): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      if (app.store.get().entities.detailsSaving) return false;
      stop();
      resolve();
      return true;
    };
    const stop = app.store.subscribe(check);
    check();
  });
}

// Runs `proceed` at once when the action drops no unsaved edits; otherwise
// asks, and runs it only when the user chooses Discard. Edits a save is
// sending are not asked about before the save ends: saved, the action goes
// on; not saved, they are unsaved edits like any other. A box that cannot be
// shown keeps the edits, as Keep editing does.
export async function askBeforeDiscarding(
  app: ConsoleApp,
  action: DiscardingAction,
  proceed: () => void | Promise<void>,
): Promise<void> {
  const dirty = () => app.store.get().entities.detailsDirty;
  if (!asksBeforeDiscarding(action, dirty())) {
    await proceed();
    return;
  }
  if (asking.has(app)) return;
  asking.add(app);
  let discard = false;
  try {
    await saveEnded(app);
    if (!asksBeforeDiscarding(action, dirty())) {
      discard = true;
    } else {
      discard = await app.deps.dialogs.confirm({
        title: DISCARD_TITLE,
        message: discardQuestion(action, app.store.get().entities.entityDetails),
        confirmLabel: DISCARD_LABEL,
        cancelLabel: KEEP_EDITING_LABEL,
      });
    }
  } catch (failure) {
    console.warn(`orvane: the question about unsaved changes could not be shown: ${String(failure)}`);
  } finally {
    asking.delete(app);
  }
  if (discard) {
    await proceed();
    return;
  }
  // Back to the edits, when they are still there (the session may have ended meanwhile).
  app.store.update((state) =>
    state.entities.entityDetails && state.entities.detailsDirty && !state.entities.detailsOpen
      ? { ...state, entities: { ...state.entities, detailsOpen: true } }
      : state,
  );
}
