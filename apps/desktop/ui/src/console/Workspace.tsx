import type { BusinessesSlice } from "../businesses/directory";

// The workspace shown while Class is connected: the business selector and the
// entity panel side by side. Their lists are added by the business selection and
// entity list issues; this lays out the two panels they fill.
export function Workspace({ businesses }: { businesses: BusinessesSlice }) {
  return (
    <div class="workspace-grid" data-testid="workspace">
      <aside class="panel business-panel" aria-label="Business selector">
        <div class="panel-heading">
          <h2>Businesses</h2>
          <span>{businesses.businessDirectory.length}</span>
        </div>
      </aside>
      <section class="panel entity-panel" aria-label="Entities" />
    </div>
  );
}
