// The window's title names what the console shows: the one business selected,
// or how many; the plain name otherwise. The shell takes 1 to 200 characters
// without control characters, so a business name is made to fit.
import type { ConsoleApp } from "../root/app";
import { selectedBusinesses, type BusinessRef } from "../root/businessState";
import type { RootState } from "../root/state";

export const CONSOLE_TITLE = "Orvane Business Console";
export const MAX_TITLE_CHARACTERS = 200;

// C0, DEL, C1, the line and paragraph separators, and lone surrogates (which
// no UTF-8 text can carry) each become a space; runs of white space become one.
function plainName(name: string): string {
  let text = "";
  for (const character of name) {
    const code = character.codePointAt(0)!;
    const unfit = code < 0x20 || (code >= 0x7f && code <= 0x9f) || code === 0x2028 || code === 0x2029 || (code >= 0xd800 && code <= 0xdfff);
    text += unfit ? " " : character;
  }
  return text.replace(/\s+/g, " ").trim();
}

// At most `most` characters (code points, as the shell counts), the last an ellipsis when cut.
function fitted(text: string, most: number): string {
  const characters = [...text];
  return characters.length <= most ? text : `${characters.slice(0, most - 1).join("").trimEnd()}…`;
}

export function windowTitle(selected: readonly BusinessRef[]): string {
  if (selected.length > 1) return `${CONSOLE_TITLE} — ${selected.length} businesses`;
  const only = selected[0];
  if (!only) return CONSOLE_TITLE;
  const name = plainName(only.businessName) || plainName(only.businessCode);
  return name ? fitted(`${CONSOLE_TITLE} — ${name}`, MAX_TITLE_CHARACTERS) : CONSOLE_TITLE;
}

export function windowTitleOf(state: RootState): string {
  return state.session.auth.kind === "signed_in" ? windowTitle(selectedBusinesses(state.businesses)) : CONSOLE_TITLE;
}

// Gives the window its title now and whenever it changes. Outside the desktop
// shell only the document's title follows. Answers the function that stops.
export function watchWindowTitle(app: ConsoleApp): () => void {
  let shown: string | null = null;
  const show = () => {
    const title = windowTitleOf(app.store.get());
    if (title === shown) return;
    shown = title;
    document.title = title;
    // The title is the only thing said; a shell that refuses it leaves the last one.
    void app.deps.shell.setWindowTitle(title).catch(() => undefined);
  };
  show();
  return app.store.subscribe(show);
}
