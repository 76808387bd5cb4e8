// The account menu's open flag.
import type { ConsoleApp } from "../console/app";

export function setAccountMenuOpen(app: ConsoleApp, open: boolean): void {
  app.store.update((state) =>
    state.account.menuOpen === open ? state : { ...state, account: { ...state.account, menuOpen: open } },
  );
}

export function toggleAccountMenu(app: ConsoleApp): void {
  setAccountMenuOpen(app, !app.store.get().account.menuOpen);
}
