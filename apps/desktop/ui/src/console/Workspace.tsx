import { BusinessSelector } from "../businesses/BusinessSelector";
import { EntityPanel } from "../entities/EntityPanel";
import type { ConsoleApp } from "./app";
import type { RootState } from "./state";

// The workspace shown while Class is connected: the business selector and the
// entity panel side by side.
export function Workspace({ app, state }: { app: ConsoleApp; state: RootState }) {
  return (
    <div class="workspace-grid" data-testid="workspace">
      <BusinessSelector app={app} slice={state.businesses} />
      <EntityPanel app={app} state={state} />
    </div>
  );
}
