// Web links leave the console through the shell's open_url; when the shell
// refuses or is absent, the webview opens the page in a new window instead.
import type { ConsoleApp } from "./app";

export async function openExternalLink(app: ConsoleApp, url: string): Promise<void> {
  try {
    await app.deps.shell.openUrl(url);
  } catch {
    app.deps.openWindow(url);
  }
}
