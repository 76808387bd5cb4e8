import type { ComponentChildren } from "preact";
import type { ConsoleApp } from "./app";
import { EnvironmentPanel } from "./EnvironmentPanel";
import type { RootState } from "./state";

export const CONSOLE_TITLE = "Orvane Business Console";

export function TopBar({ app, state, children }: { app: ConsoleApp; state: RootState; children?: ComponentChildren }) {
  return (
    <header class="desktop-topbar">
      <span class="desktop-topbar-title" title={CONSOLE_TITLE}>
        {CONSOLE_TITLE}
      </span>
      <div class="topbar-actions">
        <EnvironmentPanel
          profile={state.account.profile}
          connection={state.class.connection}
          apiBaseUrl={app.deps.settings.apiBaseUrl}
        />
        {children}
      </div>
    </header>
  );
}
