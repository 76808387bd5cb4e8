import { Component } from "preact";
import { useMemo } from "preact/hooks";
import type { ConsoleApp } from "../console/app";
import type { BusinessEntry, BusinessesSlice } from "./directory";
import {
  allSelected,
  filterBusinesses,
  permissionLabel,
  setBusinessSearch,
  toggleAllBusinesses,
  toggleBusiness,
} from "./selection";

const CHECKED = "☑";
const UNCHECKED = "☐";

interface ItemProps {
  app: ConsoleApp;
  entry: BusinessEntry;
  selected: boolean;
}

// One business. Directories run to thousands of entries and every keystroke of
// the search renders the list again, so an item re-renders only when its entry
// or its selection changed.
class BusinessItem extends Component<ItemProps> {
  shouldComponentUpdate(next: ItemProps): boolean {
    return next.entry !== this.props.entry || next.selected !== this.props.selected;
  }

  render({ app, entry, selected }: ItemProps) {
    return (
      <button
        type="button"
        class={`business-item${selected ? " active" : ""}`}
        aria-pressed={selected}
        data-code={entry.businessCode}
        onClick={() => toggleBusiness(app, entry)}
      >
        <span class="business-check" aria-hidden="true">
          {selected ? CHECKED : UNCHECKED}
        </span>
        <span class="business-text">
          <span class="business-name">
            {entry.businessName} - {entry.businessCode}
          </span>
          <span class="business-permission">{permissionLabel(entry.permissions)}</span>
        </span>
      </button>
    );
  }
}

export function BusinessSelector({ app, slice }: { app: ConsoleApp; slice: BusinessesSlice }) {
  const { businessDirectory, businessSearch, selectedBusinessCodes } = slice;
  const shown = useMemo(() => filterBusinesses(businessDirectory, businessSearch), [businessDirectory, businessSearch]);
  const selected = useMemo(() => new Set(selectedBusinessCodes), [selectedBusinessCodes]);
  const everything = allSelected(slice);
  return (
    <aside class="panel business-panel" aria-label="Business selector" data-testid="business-selector">
      <div class="panel-heading">
        <h2>Businesses</h2>
        <span data-testid="business-count">{businessDirectory.length}</span>
      </div>
      <input
        class="business-search"
        type="search"
        placeholder="Search name or code"
        aria-label="Search businesses"
        autocomplete="off"
        spellcheck={false}
        value={businessSearch}
        data-testid="business-search"
        onInput={(event) => setBusinessSearch(app, event.currentTarget.value)}
      />
      <div class="business-list" data-testid="business-list">
        {businessDirectory.length > 0 && (
          <button
            type="button"
            class={`business-item business-item-all${everything ? " active" : ""}`}
            aria-pressed={everything}
            data-testid="business-all"
            onClick={() => toggleAllBusinesses(app)}
          >
            <span class="business-check" aria-hidden="true">
              {everything ? CHECKED : UNCHECKED}
            </span>
            <span class="business-text">
              <span class="business-name">All businesses</span>
            </span>
          </button>
        )}
        {shown.map((entry) => (
          <BusinessItem key={entry.businessCode} app={app} entry={entry} selected={selected.has(entry.businessCode)} />
        ))}
      </div>
    </aside>
  );
}
