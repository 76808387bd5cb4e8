import { useEffect, useRef, useState } from "preact/hooks";
import type { ConsoleApp } from "../root/app";
import { signOut } from "../root/sessionEnd";
import { useRootSelection } from "../root/useRootState";
import { checkForUpdatesFromMenu } from "../updates/check";
import { avatarInitials } from "../account/avatar";
import { deleteAccount } from "../account/deletion";
import { openManageAccount } from "../account/manage";
import { setAccountMenuOpen, toggleAccountMenu } from "../root/transitions";
import { SHORTCUTS_TITLE, ShortcutsDialog } from "./ShortcutsDialog";

export const DELETE_ACCOUNT_LABEL = "Delete Orvane account/data";
export const DELETING_ACCOUNT_LABEL = "Deleting Orvane account/data…";

function Avatar({ avatarUrl, initials }: { avatarUrl: string | null; initials: string }) {
  // The URL whose image failed: a new URL gets its own try, and a failure
  // reported before any effect runs is never undone.
  const [brokenUrl, setBrokenUrl] = useState<string | null>(null);
  if (avatarUrl !== null && avatarUrl !== brokenUrl) {
    return (
      <img
        class="account-avatar-image"
        src={avatarUrl}
        alt=""
        referrerpolicy="no-referrer"
        onError={() => setBrokenUrl(avatarUrl)}
      />
    );
  }
  // The initials stand in for a picture: the style sheet draws them from the
  // attribute, so the button's text (and so its name) stays "Account menu".
  return <span class="account-avatar-initials" aria-hidden="true" data-initials={initials} />;
}

function menuItems(menu: HTMLElement | null): HTMLButtonElement[] {
  return menu ? Array.from(menu.querySelectorAll<HTMLButtonElement>("button[role=menuitem]:not([disabled])")) : [];
}

export function AccountMenu({ app }: { app: ConsoleApp }) {
  const { account, auth } = useRootSelection(app, (state) => ({ account: state.account, auth: state.session.auth }));
  const { profile, menuOpen, deletionRunning } = account;
  const session = auth.kind === "signed_in" ? auth.session : null;
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  // Opening moves the keyboard focus into the menu; closing gives it back to the
  // button when it was in the menu (and so went with it), never taking it from elsewhere.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (menuOpen) menuItems(menuRef.current)[0]?.focus();
    else if (wasOpen.current && (document.activeElement === null || document.activeElement === document.body)) {
      buttonRef.current?.focus();
    }
    wasOpen.current = menuOpen;
  }, [menuOpen]);

  // While open, Escape closes it and gives the focus back to its button (a
  // click elsewhere leaves it open).
  useEffect(() => {
    if (!menuOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      setAccountMenuOpen(app, false);
      buttonRef.current?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [app, menuOpen]);

  const [shortcutsShown, setShortcutsShown] = useState(false);
  const showShortcuts = () => {
    setAccountMenuOpen(app, false);
    setShortcutsShown(true);
  };
  const closeShortcuts = () => {
    setShortcutsShown(false);
    buttonRef.current?.focus();
  };

  const onMenuKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const items = menuItems(menuRef.current);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
  };

  const email = profile?.email?.trim();
  return (
    <div class="account-menu">
      <button
        ref={buttonRef}
        type="button"
        class="account-avatar-trigger"
        aria-label="Account menu"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        aria-controls="account-menu-popover"
        data-testid="account-menu-button"
        onClick={() => toggleAccountMenu(app)}
      >
        <Avatar avatarUrl={session?.avatarUrl ?? null} initials={avatarInitials(profile)} />
      </button>
      {menuOpen && (
        <div
          ref={menuRef}
          id="account-menu-popover"
          class="account-menu-popover"
          role="menu"
          aria-label="Account"
          data-testid="account-menu"
          onKeyDown={onMenuKey}
        >
          {email && (
            <p class="account-menu-email" data-testid="account-menu-email">
              {email}
            </p>
          )}
          <button type="button" role="menuitem" class="account-menu-item" data-testid="manage-account" onClick={() => void openManageAccount(app)}>
            Manage account
          </button>
          <button
            type="button"
            role="menuitem"
            class="account-menu-item danger"
            data-testid="delete-account"
            disabled={deletionRunning}
            onClick={() => void deleteAccount(app)}
          >
            {deletionRunning ? DELETING_ACCOUNT_LABEL : DELETE_ACCOUNT_LABEL}
          </button>
          <button type="button" role="menuitem" class="account-menu-item" data-testid="check-for-updates" onClick={() => checkForUpdatesFromMenu(app)}>
            Check for updates
          </button>
          <button type="button" role="menuitem" class="account-menu-item" data-testid="show-shortcuts" onClick={showShortcuts}>
            {SHORTCUTS_TITLE}
          </button>
          <button type="button" role="menuitem" class="account-menu-item danger" data-testid="sign-out" onClick={() => signOut(app)}>
            Sign out
          </button>
        </div>
      )}
      {shortcutsShown && <ShortcutsDialog onClose={closeShortcuts} />}
    </div>
  );
}
