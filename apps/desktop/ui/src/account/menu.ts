// The account menu's open flag and the entries wired by account management.
import type { ConsoleApp } from "../console/app";

export function setAccountMenuOpen(app: ConsoleApp, open: boolean): void {
  app.store.update((state) =>
    state.account.menuOpen === open ? state : { ...state, account: { ...state.account, menuOpen: open } },
  );
}

export function toggleAccountMenu(app: ConsoleApp): void {
  setAccountMenuOpen(app, !app.store.get().account.menuOpen);
}

// "Manage account": the menu closes; opening the account page is wired by the
// account management issue.
export function openManageAccount(app: ConsoleApp): void {
  setAccountMenuOpen(app, false);
}

// "Delete Orvane account/data": wired by the account management issue, which
// adds the confirmation and the request. Until then the entry does nothing.
export function deleteAccount(_app: ConsoleApp): void {
  // Hook: account deletion.
}
