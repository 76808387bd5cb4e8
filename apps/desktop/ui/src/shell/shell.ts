// The shell commands the console uses, as one small interface so that actions
// can be given a fake in tests. Every method fails with the shell's message text.
import { invoke, shellOperation, type BrowserAuthRequest, type TokenCallbackResult } from "./invoke";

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
};
