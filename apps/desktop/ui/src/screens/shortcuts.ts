// The keyboard shortcuts the page handles. Ctrl+Q, Ctrl+W and the zoom keys
// are the shell's: they never reach the page as shortcuts (Ctrl+Q and Ctrl+W
// come back as the close request, src/shell/quit.ts).
import type { ConsoleApp } from "../root/app";
import { loadDesktopData } from "../root/desktopData";
import { sessionInHand } from "../root/state";
import { loadEntities } from "../entities/list";

export type PageShortcut = "find" | "reload";

export type ShortcutKeys = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey" | "repeat">;

// The letter a key stands for in the Latin alphabet: the key's own letter, or,
// with a layout of another script (Cyrillic, Greek), the letter of the key in
// that place on a US layout, as the shell reads its own shortcuts.
function latinLetter(keys: ShortcutKeys): string | null {
  if (/^[a-z]$/i.test(keys.key)) return keys.key.toLowerCase();
  if (keys.key.length === 1 && /\p{L}/u.test(keys.key)) {
    const place = /^Key([A-Z])$/.exec(keys.code);
    return place ? place[1]!.toLowerCase() : null;
  }
  return null;
}

export function pageShortcut(keys: ShortcutKeys): PageShortcut | null {
  if (keys.altKey || keys.metaKey) return null;
  // A held key repeats: one reload per press.
  if (keys.key === "F5") return keys.repeat ? null : "reload";
  if (!keys.ctrlKey || keys.shiftKey) return null;
  const letter = latinLetter(keys);
  if (letter === "f") return "find";
  if (letter === "r") return keys.repeat ? null : "reload";
  return null;
}

// The list shown in the "Keyboard shortcuts" dialog and in the README.
export const SHORTCUT_LIST: ReadonlyArray<{ keys: string[]; action: string }> = [
  { keys: ["Ctrl+F"], action: "Search entities (businesses when none is selected)" },
  { keys: ["Ctrl+R", "F5"], action: "Reload the data shown" },
  { keys: ["Ctrl+Plus", "Ctrl+Minus"], action: "Zoom in or out" },
  { keys: ["Ctrl+0"], action: "Actual size" },
  { keys: ["Escape"], action: "Close a menu or dialog" },
  { keys: ["Ctrl+W"], action: "Close the window" },
  { keys: ["Ctrl+Q"], action: "Quit" },
];

// Reloads what the console shows: the profile, the Class connection and the
// business directory, and the entity list of the selection. Nothing while no
// one is signed in, and nothing under an open details dialog, whose edits a
// new list would take away.
export function reloadShownData(app: ConsoleApp): void {
  const state = app.store.get();
  const session = sessionInHand(state);
  if (!session || state.entities.detailsOpen) return;
  void loadDesktopData(app, session);
  if (state.class.connection?.connected === true) void loadEntities(app);
}

// The field Ctrl+F goes to: the entity search, or the business search when no
// entity search is shown (no business selected, or none may read funds).
function searchField(): HTMLInputElement | null {
  return (
    document.querySelector<HTMLInputElement>('input[aria-label="Search entities"]') ??
    document.querySelector<HTMLInputElement>('input[aria-label="Search businesses"]')
  );
}

// A key pressed anywhere in the page. An open modal dialog keeps the keys to
// itself: the page behind it neither searches nor reloads.
export function handleShortcutKey(app: ConsoleApp, event: KeyboardEvent): void {
  if (event.defaultPrevented) return;
  const shortcut = pageShortcut(event);
  if (!shortcut) return;
  event.preventDefault();
  if (document.querySelector('dialog[open], [aria-modal="true"]')) return;
  if (shortcut === "reload") {
    reloadShownData(app);
    return;
  }
  const field = searchField();
  field?.focus();
  field?.select();
}
