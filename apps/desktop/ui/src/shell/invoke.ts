// The console's road to the desktop shell: named commands with a JSON object of
// arguments, answered with a JSON value or rejected with one message text.

export interface BrowserAuthRequest {
  signInUrl: string;
  redirectPort?: number | null;
  expectedState: string;
}

export interface TokenCallbackResult {
  code: string;
}

export interface Commands {
  login_with_clerk_browser: { args: { request: BrowserAuthRequest }; result: TokenCallbackResult };
  // Ends the sign-in waits under way (each fails with "Sign-in was cancelled.") and frees the callback port.
  cancel_sign_in: { args: Record<string, never>; result: null };
  secure_get: { args: { key: string }; result: string | null };
  secure_set: { args: { key: string; value: string }; result: null };
  secure_delete: { args: { key: string }; result: null };
  open_url: { args: { url: string }; result: null };
  // Asks where to save with the desktop's save dialog (in the user's documents
  // folder, offering `fileName`) and writes `contents` there as UTF-8, whole or
  // not at all. Answers the path written, or null when the user cancelled.
  export_csv: { args: { fileName: string; contents: string }; result: string | null };
}

// The shell's own operations, subject to its permission table.
export interface ShellOperations {
  "app.version": { args: Record<string, never>; result: string };
  "dialog.message": {
    args: {
      title: string;
      message: string;
      kind?: "info" | "warning" | "error";
      buttons?: string[];
      // Labels from `buttons`: the one with the focus, and the one Escape answers.
      defaultButton?: string;
      cancelButton?: string;
    };
    result: string;
  };
  "process.restart": { args: Record<string, never>; result: null };
  "process.exit": { args: { code: number }; result: null };
  "updater.check": { args: { timeout: number }; result: unknown };
  "updater.download_and_install": { args: { rid: number; onEvent: number }; result: null };
  "resources.close": { args: { rid: number }; result: null };
  "event.listen": { args: { event: string; handler: number }; result: number };
  "event.unlisten": { args: { id: number }; result: null };
  // 1–200 characters, no control characters.
  "window.set_title": { args: { title: string }; result: null };
  // A native menu of 1–32 items (ids unique, 1–64 characters; labels 1–100,
  // shown as written). With x and y (CSS pixels from the viewport's top-left,
  // both or neither) it opens there with its first item selected, as a menu
  // opened from the keyboard; else at the pointer. Answers the chosen id, or
  // null when dismissed.
  "menu.popup": { args: { items: MenuItem[]; x?: number; y?: number }; result: string | null };
  // The console's own preferences, kept with the window's state. Keys are 1–64
  // of a-z 0-9 . - _; a value is text of at most 4096 bytes without control
  // characters, and null forgets the key.
  "app.preference_get": { args: { key: string }; result: string | null };
  "app.preference_set": { args: { key: string; value: string | null }; result: null };
  // Text (at most 1 MiB) onto the desktop's clipboard; the page cannot read it back.
  "clipboard.write_text": { args: { text: string }; result: null };
}

export interface MenuItem {
  id: string;
  label: string;
}

interface ShellBridge {
  invoke(name: string, args: unknown): Promise<unknown>;
  // Event channels: messages the shell sends while a call runs.
  channel(callback: (message: unknown) => void): number;
  closeChannel(channel: number): void;
}

declare global {
  interface Window {
    __orvane?: ShellBridge;
  }
}

// Outside the desktop shell (a plain browser on the dev server, unit tests)
// there is no bridge; calls fail with this text.
export const NO_SHELL_TEXT = "The desktop shell is not available.";

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__orvane;
}

export function hasShell(): boolean {
  return bridge() !== undefined;
}

function call(name: string, args: unknown): Promise<unknown> {
  const shell = bridge();
  if (!shell) return Promise.reject(NO_SHELL_TEXT);
  return shell.invoke(name, args);
}

export function invoke<K extends keyof Commands>(
  name: K,
  args: Commands[K]["args"],
): Promise<Commands[K]["result"]> {
  return call(name, args) as Promise<Commands[K]["result"]>;
}

export function shellOperation<K extends keyof ShellOperations>(
  name: K,
  args: ShellOperations[K]["args"],
): Promise<ShellOperations[K]["result"]> {
  return call(name, args) as Promise<ShellOperations[K]["result"]>;
}

// Opens an event channel of the bridge; its number goes to the shell as an
// argument. Outside the shell there is none.
export function openChannel(callback: (message: unknown) => void): { id: number; close(): void } {
  const shell = bridge();
  if (!shell) return { id: 0, close: () => undefined };
  const id = shell.channel(callback);
  return { id, close: () => shell.closeChannel(id) };
}

// A rejected command carries its message text; anything else becomes text too.
export function commandErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
