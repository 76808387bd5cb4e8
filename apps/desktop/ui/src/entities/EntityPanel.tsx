import { noFundAccess, selectedBusinesses } from "../root/businessState";
import type { ConsoleApp } from "../root/app";
import { useMemo } from "preact/hooks";
import { useRootSelection } from "../root/useRootState";
import { EntityDetailsDialog } from "./EntityDetailsDialog";
import { EntityTable } from "./EntityTable";
import { entityCountText, filterEntities } from "./rows";

export const NO_SELECTION_TEXT = "Select one, many, or all businesses to load entities. No default business is assumed.";
export const NO_FUND_ACCESS_TEXT = "The selected businesses are visible, but your account does not have fund access.";

// The entity panel: its heading and the notices that hang on the selection;
// with at least one business that may read funds, the count line and the
// table section; and the details panel of the open entity over everything.
export function EntityPanel({ app }: { app: ConsoleApp }) {
  const { businessDirectory, selectedBusinessCodes, slice } = useRootSelection(app, (state) => ({
    businessDirectory: state.businesses.businessDirectory,
    selectedBusinessCodes: state.businesses.selectedBusinessCodes,
    slice: state.entities,
  }));
  const selected = useMemo(
    () => selectedBusinesses({ businessDirectory, selectedBusinessCodes }),
    [businessDirectory, selectedBusinessCodes],
  );
  const single = selected.length === 1 ? selected[0] : null;
  const multiple = selected.length > 1;
  const title = selected.length === 0 ? "No businesses selected" : single ? single.businessName : "Multiple businesses selected";
  const showList = selected.length > 0 && !noFundAccess(selected);
  const count = showList ? filterEntities(slice.entityRows, slice.entitySearch).length : 0;
  return (
    <section class="panel entity-panel" aria-label="Entities" data-testid="entity-panel">
      <div class="panel-heading">
        <h2 dir="auto" title={title} data-testid="entity-panel-title">{title}</h2>
        {single && <span data-testid="entity-panel-code">{single.businessCode}</span>}
      </div>
      {selected.length === 0 && <p class="entity-panel-note">{NO_SELECTION_TEXT}</p>}
      {noFundAccess(selected) && (
        <p class="accent-notice fund-access-notice" role="status" data-testid="no-fund-access">
          {NO_FUND_ACCESS_TEXT}
        </p>
      )}
      {showList && (
        <>
          <p class="fund-count" data-testid="entity-count">
            {entityCountText(count, selected.length)}
          </p>
          <EntityTable
            app={app}
            slice={slice}
            multiple={multiple}
            selectedEntity={slice.selectedEntity}
          />
        </>
      )}
      {slice.detailsOpen && <EntityDetailsDialog app={app} />}
    </section>
  );
}
