// An expired Class connection puts the console back on the connect panel.
import { emptyDirectory } from "../businesses/directory";
import type { ConsoleApp } from "../console/app";
import type { RootState } from "../console/state";
import { resetEntityState } from "../entities/state";
import { disconnectedClassConnection } from "./connection";
import { classExpiredMessage, isClassExpiredText, isPasswordConnectionText } from "./expiryText";

export function applyClassExpiry(state: RootState, text: string): RootState {
  return {
    ...state,
    class: {
      ...state.class,
      connection: { ...disconnectedClassConnection },
      connectMode: isPasswordConnectionText(text) ? "password" : "oauth",
    },
    businesses: emptyDirectory(state.businesses),
    entities: resetEntityState(state.entities),
    status: { kind: "error", message: classExpiredMessage(text) },
  };
}

// Whether the failure says the Class connection expired; if so the console has
// been reset to the connect panel. Nothing is sent to the service.
export function handleClassExpiry(app: ConsoleApp, failure: unknown, fallback: string): boolean {
  const text = failure instanceof Error ? failure.message : fallback;
  if (!isClassExpiredText(text)) return false;
  app.store.update((state) => applyClassExpiry(state, text));
  return true;
}
