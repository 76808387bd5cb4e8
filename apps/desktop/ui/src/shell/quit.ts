// Close requests from the desktop (the window's close button, Ctrl+Q, Ctrl+W)
// and the end of the app. While the page listens, the shell leaves the
// decision to it: the window stays until the page ends the app through the
// process service. Without a listener (or with a page that runs no script
// within a few seconds) the shell closes the window itself; a quit by signal
// never waits for the page.
import { listenShellEvent } from "./events";
import { shellOperation } from "./invoke";

export interface CloseRequests {
  // Starts listening; answers the function that stops. Fails with the shell's text.
  listen(onRequest: () => void): Promise<() => void>;
  // Ends the app through the shell's quit path. Fails with the shell's text.
  quit(): Promise<void>;
}

export const desktopCloseRequests: CloseRequests = {
  listen: (onRequest) => listenShellEvent("close-requested", () => onRequest()),
  quit: async () => {
    await shellOperation("process.exit", { code: 0 });
  },
};
