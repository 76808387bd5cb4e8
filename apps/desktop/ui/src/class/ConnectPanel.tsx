import { useRef } from "preact/hooks";
import type { ConsoleApp } from "../root/app";
import {
  connectClassWithPassword,
  setClassPassword,
  setClassUsername,
  setConnectMode,
  startClassOauthConnect,
} from "./actions";
import type { ClassSlice, ConnectMode } from "../root/classState";

export const OAUTH_MODE_COPY = "Use Class OAuth redirect to connect one selected business access grant.";
export const PASSWORD_MODE_COPY = "Connect all accessible businesses with your Class username/password.";

const MODES: readonly { mode: ConnectMode; label: string }[] = [
  { mode: "oauth", label: "Single business OAuth" },
  { mode: "password", label: "All businesses (username/password)" },
];

const tabId = (mode: ConnectMode) => `connect-mode-${mode}`;

// The two connection modes as a tab group: the selected tab is the only one in
// the tab order, and the arrow keys (Home and End too) move to the other mode
// and select it.
function ModeTabs({ app, current }: { app: ConsoleApp; current: ConnectMode }) {
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const move = (event: KeyboardEvent) => {
    const index = MODES.findIndex((m) => m.mode === current);
    const last = MODES.length - 1;
    const next =
      event.key === "ArrowRight" || event.key === "ArrowDown" ? (index === last ? 0 : index + 1)
      : event.key === "ArrowLeft" || event.key === "ArrowUp" ? (index === 0 ? last : index - 1)
      : event.key === "Home" ? 0
      : event.key === "End" ? last
      : null;
    if (next === null) return;
    event.preventDefault();
    setConnectMode(app, MODES[next].mode);
    tabs.current[next]?.focus();
  };
  return (
    <div class="connect-mode-toggle" role="tablist" aria-label="Class connection mode" onKeyDown={move}>
      {MODES.map(({ mode, label }, index) => {
        const selected = mode === current;
        return (
          <button
            key={mode}
            ref={(element) => {
              tabs.current[index] = element;
            }}
            type="button"
            role="tab"
            id={tabId(mode)}
            class={`connect-mode-button${selected ? " active" : ""}`}
            aria-selected={selected}
            aria-controls="connect-mode-panel"
            tabIndex={selected ? 0 : -1}
            data-testid={`connect-mode-${mode}`}
            onClick={() => setConnectMode(app, mode)}
          >
            {label}
          </button>
        );
      })}
    </div>
  );
}

function PasswordMode({ app, slice }: { app: ConsoleApp; slice: ClassSlice }) {
  // Not a form: Enter in the fields does nothing; the button connects.
  return (
    <>
      <p class="connect-copy">{PASSWORD_MODE_COPY}</p>
      <div class="credential-fields">
        <input
          class="credential-input"
          type="text"
          placeholder="Class username"
          aria-label="Class username"
          autocomplete="username"
          autocapitalize="off"
          spellcheck={false}
          value={slice.usernameInput}
          data-testid="class-username"
          onInput={(event) => setClassUsername(app, event.currentTarget.value)}
        />
        <input
          class="credential-input"
          type="password"
          placeholder="Class password"
          aria-label="Class password"
          autocomplete="current-password"
          value={slice.passwordInput}
          data-testid="class-password"
          onInput={(event) => setClassPassword(app, event.currentTarget.value)}
        />
        <button
          type="button"
          class="btn-primary credential-button"
          disabled={slice.passwordConnecting}
          data-testid="class-password-connect"
          onClick={() => void connectClassWithPassword(app)}
        >
          {slice.passwordConnecting ? "Connecting..." : "Connect all businesses"}
        </button>
      </div>
    </>
  );
}

export function ConnectPanel({ app, slice }: { app: ConsoleApp; slice: ClassSlice }) {
  const mode = slice.connectMode;
  return (
    <div class="connect-panel" data-testid="connect-panel">
      <p class="connect-mode-label">Connection mode (toggle)</p>
      <ModeTabs app={app} current={mode} />
      <hr class="connect-divider" />
      <div id="connect-mode-panel" role="tabpanel" aria-labelledby={tabId(mode)} class="connect-mode-panel">
        {mode === "oauth" ? (
          <>
            <p class="connect-copy">{OAUTH_MODE_COPY}</p>
            <button
              type="button"
              class="btn-primary connect-oauth-button"
              data-testid="class-oauth-connect"
              onClick={() => void startClassOauthConnect(app)}
            >
              Connect Class (OAuth)
            </button>
          </>
        ) : (
          <PasswordMode app={app} slice={slice} />
        )}
      </div>
    </div>
  );
}
