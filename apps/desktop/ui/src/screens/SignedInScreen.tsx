import { ClassConnectionArea } from "../class/ClassConnectionArea";
import type { ConsoleApp } from "../root/app";
import { FailureBanner } from "../root/FailureBanner";
import { retryNow } from "../root/reachability";
import type { ConsoleStatus } from "../root/state";
import { useRootSelection } from "../root/useRootState";
import { CONSOLE_TITLE } from "./title";
import { Workspace } from "./Workspace";

// The entity-access refusal means nothing while no business is selected, so it is not shown then.
const INACCESSIBLE_ENTITY_TEXT = "entity is inaccessible in the selected business";

export function consoleBannerMessage(status: ConsoleStatus, selectedBusinessCodes: string[]): string | null {
  if (status.kind !== "error") return null;
  if (selectedBusinessCodes.length === 0 && status.message.toLowerCase() === INACCESSIBLE_ENTITY_TEXT) return null;
  return status.message;
}

export function SignedInScreen({ app }: { app: ConsoleApp }) {
  const { connected, banner, retry } = useRootSelection(app, (state) => ({
    connected: state.class.connection?.connected === true,
    banner: consoleBannerMessage(state.status, state.businesses.selectedBusinessCodes),
    retry: state.status.kind === "error" && state.status.retry === true,
  }));
  return (
    <main class={`app-shell ${connected ? "app-shell-workspace" : "app-shell-connect"}`} data-testid="signed-in-screen">
      <section class="hero-card" aria-labelledby="hero-title">
        <h1 id="hero-title" class="page-title">
          {CONSOLE_TITLE}
        </h1>
        <ClassConnectionArea app={app} />
      </section>
      {banner && <FailureBanner message={banner} testId="status-banner" onRetry={retry ? () => retryNow(app) : undefined} />}
      {connected && <Workspace app={app} />}
    </main>
  );
}
