// The running console: its root state and what it reaches outside itself.
// Tests build one with fakes in place of the shell, the network and the platform.
import type { EndpointSettings } from "../api/endpoints";
import { defaultTransport, type Transport } from "../api/request";
import { platformRandom, platformSha256, type RandomSource, type Sha256 } from "../session/pkce";
import type { LegacyStorage } from "../session/store";
import { settings } from "../api/settings";
import { platformDialogs, type Dialogs } from "../shell/dialogs";
import { watchNetworkBack, type NetworkWatch } from "../shell/network";
import { desktopCloseRequests, type CloseRequests } from "../shell/quit";
import { desktopShell, type Shell } from "../shell/shell";
import { desktopUpdater, type Updater } from "../shell/updater";
import { initialRootState, type ConsoleStatus, type RootState } from "./state";
import { createStore, type Store } from "./store";

export interface ConsoleDeps {
  shell: Shell;
  dialogs: Dialogs;
  // The shell's update and process services.
  updater: Updater;
  transport: Transport;
  storage: LegacyStorage;
  random: RandomSource;
  sha256: Sha256;
  now: () => number;
  // Opens a page in a new window without opener or referrer (the fallback for links).
  openWindow: (url: string) => void;
  settings: EndpointSettings;
  // Calls back whenever the network comes back; answers the function that stops.
  watchNetwork: NetworkWatch;
  // The desktop's requests to close the window, and the end of the app.
  closeRequests: CloseRequests;
}

export interface ConsoleApp {
  store: Store<RootState>;
  deps: ConsoleDeps;
  // The newest load of each kind, and how often each kind of session task was
  // stopped (see loads.ts).
  latestLoads: Map<string, number>;
  taskStops: Map<string, number>;
}

// Local storage may be missing or refuse access (private modes); the legacy
// session is then simply not there.
const noStorage: LegacyStorage = { getItem: () => null, removeItem: () => undefined };

function platformStorage(): LegacyStorage {
  try {
    return window.localStorage ?? noStorage;
  } catch {
    return noStorage;
  }
}

export function defaultDeps(): ConsoleDeps {
  return {
    shell: desktopShell,
    dialogs: platformDialogs,
    updater: desktopUpdater,
    transport: defaultTransport,
    storage: platformStorage(),
    random: platformRandom,
    sha256: platformSha256,
    now: () => Date.now(),
    openWindow: (url) => {
      window.open(url, "_blank", "noopener,noreferrer");
    },
    settings,
    watchNetwork: watchNetworkBack,
    closeRequests: desktopCloseRequests,
  };
}

export function createConsole(deps: Partial<ConsoleDeps> = {}, state: RootState = initialRootState): ConsoleApp {
  return { store: createStore(state), deps: { ...defaultDeps(), ...deps }, latestLoads: new Map(), taskStops: new Map() };
}

export function setStatus(app: ConsoleApp, status: ConsoleStatus): void {
  app.store.update((state) => ({ ...state, status }));
}

export function setStatusError(app: ConsoleApp, message: string, retry = false): void {
  setStatus(app, retry ? { kind: "error", message, retry } : { kind: "error", message });
}
