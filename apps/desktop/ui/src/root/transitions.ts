// State changes that several areas share: closing the account menu, and
// leaving the workspace (a disconnect, an expired Class connection, the end of
// a session, a load that finds Class not connected).
import type { ConsoleApp } from "./app";
import { emptyDirectory } from "./businessState";
import { disconnectedClassConnection, type ClassConnection } from "./classState";
import { classExpiredMessage, isPasswordConnectionText } from "./classTexts";
import { resetEntityState } from "./entityState";
import type { RootState } from "./state";

export function setAccountMenuOpen(app: ConsoleApp, open: boolean): void {
  app.store.update((state) =>
    state.account.menuOpen === open ? state : { ...state, account: { ...state.account, menuOpen: open } },
  );
}

export function toggleAccountMenu(app: ConsoleApp): void {
  setAccountMenuOpen(app, !app.store.get().account.menuOpen);
}

// The Class connection becomes `connection` (none after a session ends), and
// everything that hangs on the directory goes: the businesses, the selection,
// the grants to reconnect, the entity list and the open entity.
export function leaveWorkspace(state: RootState, connection: ClassConnection | null): RootState {
  return {
    ...state,
    class: { ...state.class, connection },
    businesses: emptyDirectory(state.businesses),
    entities: resetEntityState(state.entities),
  };
}

// An expired Class connection: back to the connect panel, in the mode that
// suits what expired, with a banner that says to connect again.
export function applyClassExpiry(state: RootState, text: string): RootState {
  const left = leaveWorkspace(state, { ...disconnectedClassConnection });
  return {
    ...left,
    class: { ...left.class, connectMode: isPasswordConnectionText(text) ? "password" : "oauth" },
    status: { kind: "error", message: classExpiredMessage(text) },
  };
}
