// Test doubles for the console's outside world: the shell, the network and storage.
import { vi } from "vitest";
import type { EndpointSettings } from "../api/endpoints";
import type { Transport } from "../api/request";
import { createConsole, type ConsoleApp, type ConsoleDeps } from "../root/app";
import type { BusinessEntry } from "../root/businessState";
import { disconnectedClassConnection } from "../root/classState";
import type { EntitiesSlice, EntityRow } from "../root/entityState";
import { initialRootState, type RootState } from "../root/state";
import { storedForm, type DesktopAuthSession } from "../session/session";
import { SECURE_SESSION_KEY } from "../session/store";
import type { ConfirmRequest, Dialogs } from "../shell/dialogs";
import type { CloseRequests } from "../shell/quit";
import type { Shell } from "../shell/shell";
import type { DownloadEvent, UpdateHandle, Updater } from "../shell/updater";

export const testSettings: EndpointSettings = {
  apiBaseUrl: "https://api.test",
  webBaseUrl: "https://web.test",
  desktopAuthUrl: "https://web.test/desktop-auth",
  privacyUrl: "https://web.test/privacy",
  termsUrl: "https://web.test/terms",
  supportEmail: "access@web.test",
  profile: "test",
};

export const TOKEN = "tok-secret-123";

export function session(overrides: Partial<DesktopAuthSession> = {}): DesktopAuthSession {
  return { accessToken: TOKEN, expiresAtEpochMs: 2_000_000_000_000, avatarUrl: null, ...overrides };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise callback run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

export function json(status: number, body: unknown): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), { status });
}

export interface FakeShell extends Shell {
  secrets: Map<string, string>;
  opened: string[];
  // Every title given to the window, in order.
  titles: string[];
  preferences: Map<string, string>;
  // What was put on the clipboard, in turn.
  clipboard: string[];
}

export function fakeShell(overrides: Partial<Shell> = {}): FakeShell {
  const secrets = new Map<string, string>();
  const opened: string[] = [];
  const titles: string[] = [];
  const preferences = new Map<string, string>();
  const clipboard: string[] = [];
  const shell: FakeShell = {
    secrets,
    opened,
    titles,
    preferences,
    clipboard,
    loginWithBrowser: vi.fn(async () => ({ code: "the-code" })),
    cancelSignIn: vi.fn(async () => undefined),
    secureGet: vi.fn(async (key: string) => secrets.get(key) ?? null),
    secureSet: vi.fn(async (key: string, value: string) => {
      secrets.set(key, value);
    }),
    secureDelete: vi.fn(async (key: string) => {
      secrets.delete(key);
    }),
    openUrl: vi.fn(async (url: string) => {
      opened.push(url);
    }),
    setWindowTitle: vi.fn(async (title: string) => {
      titles.push(title);
    }),
    preferenceGet: vi.fn(async (key: string) => preferences.get(key) ?? null),
    preferenceSet: vi.fn(async (key: string, value: string | null) => {
      if (value === null) preferences.delete(key);
      else preferences.set(key, value);
    }),
    // Dismissed, as a person who presses Escape.
    popupMenu: vi.fn(async () => null),
    // Cancelled, as a person who closes the dialog.
    exportCsv: vi.fn(async () => null),
    writeClipboard: vi.fn(async (text: string) => {
      clipboard.push(text);
    }),
  };
  return Object.assign(shell, overrides);
}

// A shell whose keychain already holds `stored`, as after an earlier sign-in.
export function fakeShellSignedIn(stored: DesktopAuthSession = session(), overrides: Partial<Shell> = {}): FakeShell {
  const shell = fakeShell(overrides);
  shell.secrets.set(SECURE_SESSION_KEY, storedForm(stored));
  return shell;
}

export interface FakeDialogs extends Dialogs {
  asked: ConfirmRequest[];
}

// Answers every confirmation with `answer` (a boolean, or a promise the test settles).
export function fakeDialogs(answer: () => boolean | Promise<boolean> = () => false): FakeDialogs {
  const asked: ConfirmRequest[] = [];
  return {
    asked,
    confirm: vi.fn(async (request: ConfirmRequest) => {
      asked.push(request);
      return answer();
    }),
  };
}

export type Route = (init: RequestInit) => Response | Promise<Response>;

// Answers each "METHOD path" from the routes; an unrouted request fails the test loudly.
export function fakeTransport(routes: Record<string, Route>): Transport & { calls: { url: string; init: RequestInit }[] } {
  const calls: { url: string; init: RequestInit }[] = [];
  const transport = async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    const key = `${init.method ?? "GET"} ${new URL(url).pathname}`;
    const route = routes[key];
    if (!route) throw new Error(`unexpected request ${key}`);
    return route(init);
  };
  return Object.assign(transport, { calls });
}

export function memoryStorage(entries: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (key) => map.get(key) ?? null,
    key: (index) => [...map.keys()][index] ?? null,
    removeItem: (key) => void map.delete(key),
    setItem: (key, value) => void map.set(key, value),
  };
}

export interface FakeCloseRequests extends CloseRequests {
  // Sends a close request, as the window's close button does.
  request(): void;
  quits: number;
}

// The desktop's close requests: sent by the test; quitting is counted.
export function fakeCloseRequests(): FakeCloseRequests {
  let listener: (() => void) | null = null;
  const fake: FakeCloseRequests = {
    quits: 0,
    listen: async (onRequest) => {
      listener = onRequest;
      return () => {
        listener = null;
      };
    },
    quit: async () => {
      fake.quits += 1;
    },
    request: () => listener?.(),
  };
  return fake;
}

export interface FakeUpdater extends Updater {
  events: ((event: DownloadEvent) => void)[];
}

// The shell's update services at version 0.2.7 with no newer release, unless overridden.
export function fakeUpdater(overrides: Partial<Updater> = {}): FakeUpdater {
  const events: ((event: DownloadEvent) => void)[] = [];
  const updater: FakeUpdater = {
    events,
    appVersion: vi.fn(async () => "0.2.7"),
    check: vi.fn(async (): Promise<UpdateHandle | null> => null),
    downloadAndInstall: vi.fn(async (_update: UpdateHandle, onEvent: (event: DownloadEvent) => void) => {
      events.push(onEvent);
    }),
    release: vi.fn(async () => undefined),
    restart: vi.fn(() => new Promise<void>(() => undefined)),
  };
  return Object.assign(updater, overrides);
}

export function updateHandle(version: string, rid = 1): UpdateHandle {
  return { rid, currentVersion: "0.2.7", version, date: null, body: null, rawJson: { version } };
}

export function testConsole(deps: Partial<ConsoleDeps> = {}, state: RootState = initialRootState): ConsoleApp {
  return createConsole(
    {
      shell: fakeShell(),
      dialogs: fakeDialogs(),
      updater: fakeUpdater(),
      transport: fakeTransport({}),
      storage: memoryStorage(),
      now: () => 1_700_000_000_000,
      openWindow: vi.fn(),
      settings: testSettings,
      watchNetwork: () => () => undefined,
      closeRequests: fakeCloseRequests(),
      ...deps,
    },
    state,
  );
}

export function signedInState(s: DesktopAuthSession = session(), state: RootState = initialRootState): RootState {
  return { ...state, session: { auth: { kind: "signed_in", session: s }, signedOutNotice: null, generation: 1 } };
}

// Signed in, Class connected, DIRECTORY listed with SELECTED chosen, and the
// entity rows of the selected businesses among ROWS loaded.
export function workspaceState(
  directory: BusinessEntry[],
  rows: readonly EntityRow[],
  selected: string[],
  entities: Partial<EntitiesSlice> = {},
): RootState {
  const state = signedInState();
  return {
    ...state,
    status: { kind: "ready" },
    class: { ...state.class, connection: { ...disconnectedClassConnection, connected: true } },
    businesses: { ...initialRootState.businesses, businessDirectory: directory, selectedBusinessCodes: selected },
    entities: { ...initialRootState.entities, entityRows: rows.filter((r) => selected.includes(r.businessCode)), ...entities },
  };
}
