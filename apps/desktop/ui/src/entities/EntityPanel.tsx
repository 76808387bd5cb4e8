import { noFundAccess, selectedBusinesses } from "../businesses/selection";
import type { RootState } from "../console/state";

export const NO_SELECTION_TEXT = "Select one, many, or all businesses to load entities. No default business is assumed.";
export const NO_FUND_ACCESS_TEXT = "The selected businesses are visible, but your account does not have fund access.";

// The entity panel: its heading and the notices that hang on the selection alone.
// The entity list of the selected businesses (count line, search and table)
// goes under the heading when at least one of them may read funds.
export function EntityPanel({ state }: { state: RootState }) {
  const selected = selectedBusinesses(state.businesses);
  const single = selected.length === 1 ? selected[0] : null;
  const title =
    selected.length === 0 ? "No businesses selected" : single ? single.businessName : "Multiple businesses selected";
  return (
    <section class="panel entity-panel" aria-label="Entities" data-testid="entity-panel">
      <div class="panel-heading">
        <h2 data-testid="entity-panel-title">{title}</h2>
        {single && <span data-testid="entity-panel-code">{single.businessCode}</span>}
      </div>
      {selected.length === 0 && <p class="entity-panel-note">{NO_SELECTION_TEXT}</p>}
      {noFundAccess(selected) && (
        <p class="fund-access-notice" role="status" data-testid="no-fund-access">
          {NO_FUND_ACCESS_TEXT}
        </p>
      )}
    </section>
  );
}
