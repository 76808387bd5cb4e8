// When the network comes back: the page's own `online` event, and the
// desktop's report from the system's network monitor (the shell's
// "network-changed" event). Answers the function that stops listening.
import { listenShellEvent } from "./events";

export type NetworkWatch = (onBack: () => void) => () => void;

export const watchNetworkBack: NetworkWatch = (onBack) => {
  const onOnline = () => onBack();
  window.addEventListener("online", onOnline);
  let stopped = false;
  let stopShell: (() => void) | null = null;
  listenShellEvent("network-changed", ({ available }) => {
    if (available) onBack();
  }).then(
    (stop) => {
      if (stopped) stop();
      else stopShell = stop;
    },
    // Without the shell's events the page's own event still tells.
    () => undefined,
  );
  return () => {
    stopped = true;
    window.removeEventListener("online", onOnline);
    stopShell?.();
  };
};
