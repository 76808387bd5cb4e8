// A close request from the desktop (the window's close button, Ctrl+Q,
// Ctrl+W) ends the app through the process service. The shell waits for the
// page's word only while the page listens; until the console asks about
// unsaved edits here, the answer is always to quit.
import { listenShellEvent } from "./events";
import { shellOperation } from "./invoke";

export function quitOnCloseRequest(): Promise<() => void> {
  return listenShellEvent("close-requested", () => {
    void shellOperation("process.exit", { code: 0 }).catch(() => undefined);
  });
}
