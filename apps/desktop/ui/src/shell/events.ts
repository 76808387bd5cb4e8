// Events the desktop sends on its own: the window's close button, the network
// coming and going, the desktop's light or dark style. Each listener gets an
// event channel of the bridge; the shell forgets the listeners of a page when
// the page is loaded again.
import { hasShell, openChannel, shellOperation } from "./invoke";

export interface ShellEvents {
  // The user asked to close the window (or quit); the console decides, and
  // ends the process with process.exit when it may.
  "close-requested": null;
  "network-changed": { available: boolean };
  "color-scheme-changed": { dark: boolean };
}

export type ShellEventName = keyof ShellEvents;

// Starts listening; answers the function that stops. Outside the desktop shell
// nothing is ever sent, and stopping does nothing. Fails with the shell's text.
export async function listenShellEvent<K extends ShellEventName>(
  event: K,
  callback: (payload: ShellEvents[K]) => void,
): Promise<() => void> {
  if (!hasShell()) return () => undefined;
  const channel = openChannel((message) => callback(message as ShellEvents[K]));
  let id: number;
  try {
    id = await shellOperation("event.listen", { event, handler: channel.id });
  } catch (failure) {
    channel.close();
    throw failure;
  }
  return () => {
    channel.close();
    void shellOperation("event.unlisten", { id }).catch(() => undefined);
  };
}
