// The shell commands the console uses, as one small interface so that actions
// can be given a fake in tests. Every method fails with the shell's message text.
import { hasShell, invoke, shellOperation, type BrowserAuthRequest, type MenuItem, type TokenCallbackResult } from "./invoke";

export interface Shell {
  loginWithBrowser(request: BrowserAuthRequest): Promise<TokenCallbackResult>;
  // Ends the sign-in wait under way; its loginWithBrowser then fails.
  cancelSignIn(): Promise<void>;
  secureGet(key: string): Promise<string | null>;
  secureSet(key: string, value: string): Promise<void>;
  secureDelete(key: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  // The window's title: 1 to 200 characters without control characters.
  setWindowTitle(title: string): Promise<void>;
  // The console's preferences, kept with the window's state; null: none kept.
  preferenceGet(key: string): Promise<string | null>;
  preferenceSet(key: string, value: string | null): Promise<void>;
  // A native menu; `at` (viewport pixels) for a menu opened from the
  // keyboard, else at the pointer. Answers the chosen id, or null.
  popupMenu(items: MenuItem[], at?: { x: number; y: number }): Promise<string | null>;
  // The save dialog and the write of a CSV file: the path written, or null when cancelled.
  exportCsv(fileName: string, contents: string): Promise<string | null>;
  // Text onto the clipboard: the desktop's, through the shell (also when no
  // key press or click is under way, as after a menu); the browser's without it.
  writeClipboard(text: string): Promise<void>;
}

export const desktopShell: Shell = {
  loginWithBrowser: (request) => invoke("login_with_clerk_browser", { request }),
  cancelSignIn: async () => {
    await invoke("cancel_sign_in", {});
  },
  secureGet: (key) => invoke("secure_get", { key }),
  secureSet: async (key, value) => {
    await invoke("secure_set", { key, value });
  },
  secureDelete: async (key) => {
    await invoke("secure_delete", { key });
  },
  openUrl: async (url) => {
    await invoke("open_url", { url });
  },
  setWindowTitle: async (title) => {
    await shellOperation("window.set_title", { title });
  },
  preferenceGet: (key) => shellOperation("app.preference_get", { key }),
  preferenceSet: async (key, value) => {
    await shellOperation("app.preference_set", { key, value });
  },
  popupMenu: (items, at) => shellOperation("menu.popup", at ? { items, x: at.x, y: at.y } : { items }),
  exportCsv: (fileName, contents) => invoke("export_csv", { fileName, contents }),
  writeClipboard: async (text) => {
    if (hasShell()) await shellOperation("clipboard.write_text", { text });
    else await navigator.clipboard.writeText(text);
  },
};
