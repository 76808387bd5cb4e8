import { BusinessSelector } from "../businesses/BusinessSelector";
import { EntityPanel } from "../entities/EntityPanel";
import type { ConsoleApp } from "../root/app";

// The workspace shown while Class is connected: the business selector and the
// entity panel side by side.
export function Workspace({ app }: { app: ConsoleApp }) {
  return (
    <div class="workspace-grid" data-testid="workspace">
      <BusinessSelector app={app} />
      <EntityPanel app={app} />
    </div>
  );
}
