// Closing the window or quitting: the console ends the app at once, unless
// there are unsaved edits, which it asks about first (see unsavedEdits.ts).
// The question comes before any teardown, and the shell waits for it: a
// page that has run a script since the request is not taken for stuck.
import type { ConsoleApp } from "./app";
import { askBeforeDiscarding, isAskingToDiscard } from "./unsavedEdits";

export async function closeRequested(app: ConsoleApp): Promise<void> {
  // A box is already up (another close, or another action's question): it is answered first.
  if (isAskingToDiscard(app)) return;
  await askBeforeDiscarding(app, "close-window", async () => {
    try {
      await app.deps.closeRequests.quit();
    } catch (failure) {
      console.warn(`orvane: the app could not be ended: ${String(failure)}`);
    }
  });
}

// Listens from the start; answers the function that stops. A page that
// cannot listen leaves the shell to close the window itself.
export function watchCloseRequests(app: ConsoleApp): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  app.deps.closeRequests.listen(() => void closeRequested(app)).then(
    (stopListening) => {
      if (stopped) stopListening();
      else stop = stopListening;
    },
    (failure) => console.warn(`orvane: close requests cannot be heard: ${String(failure)}`),
  );
  return () => {
    stopped = true;
    stop?.();
  };
}
