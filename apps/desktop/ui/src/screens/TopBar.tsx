import type { ComponentChildren } from "preact";
import type { ConsoleApp } from "../root/app";
import { EnvironmentPanel } from "./EnvironmentPanel";
import { useRootSelection } from "../root/useRootState";
import { CONSOLE_TITLE } from "./title";

export function TopBar({ app, children }: { app: ConsoleApp; children?: ComponentChildren }) {
  const { profile, connection } = useRootSelection(app, (state) => ({ profile: state.account.profile, connection: state.class.connection }));
  return (
    <header class="desktop-topbar">
      <span class="desktop-topbar-title" title={CONSOLE_TITLE}>
        {CONSOLE_TITLE}
      </span>
      <div class="topbar-actions">
        <EnvironmentPanel
          profile={profile}
          connection={connection}
          apiBaseUrl={app.deps.settings.apiBaseUrl}
        />
        {children}
      </div>
    </header>
  );
}
