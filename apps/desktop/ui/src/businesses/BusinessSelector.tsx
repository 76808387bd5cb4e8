import { PureView } from "../root/PureView";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ConsoleApp } from "../root/app";
import { useRootSelection } from "../root/useRootState";
import type { BusinessEntry } from "../root/businessState";
import {
  allSelected,
  filterBusinesses,
  leftOutNotice,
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
  row: number;
}

// Rows are all of one height (the item's 3.5rem and the .4rem between two),
// which lets the list lay out only the rows in view: a directory of thousands
// renders as fast as one of a dozen.
const ROW_PITCH_REM = 3.9;
const ROW_GAP_REM = 0.4;

const place = (row: number) => ({ top: `${row * ROW_PITCH_REM}rem` });

// One business. Every keystroke of the search renders the list again, so an
// item re-renders only when its entry, its selection or its row changed.
class BusinessItem extends PureView<ItemProps> {
  render({ app, entry, selected, row }: ItemProps) {
    return (
      <button
        type="button"
        class={`business-item${selected ? " active" : ""}`}
        style={place(row)}
        // The item clips what does not fit; the whole line shows on hover.
        title={`${entry.businessName} - ${entry.businessCode}`}
        aria-pressed={selected}
        data-code={entry.businessCode}
        onClick={() => toggleBusiness(app, entry)}
      >
        <span class="business-check" aria-hidden="true">
          {selected ? CHECKED : UNCHECKED}
        </span>
        <span class="business-text">
          <span class="business-name" dir="auto">
            {entry.businessName} - {entry.businessCode}
          </span>
          <span class="business-permission">{permissionLabel(entry.permissions)}</span>
        </span>
      </button>
    );
  }
}

// Rows laid out beyond each edge of the view, so that Tab and Shift+Tab always
// find the next row to move to (focusing it scrolls it into view).
const OVERSCAN_ROWS = 2;
// The focus on "All businesses", which has no business code.
const ALL_FOCUS = "";
// Before the list has been measured (and where nothing is laid out), a view of this many rows.
const ASSUMED_VIEW_ROWS = 24;

interface View {
  scrollTop: number;
  height: number;
  // Pixels per row; read from the root font size when the list is measured,
  // never while rendering (that would force a style pass on every keystroke).
  pitch: number;
}

function useListView(list: { current: HTMLDivElement | null }): [View, () => void] {
  const [view, setView] = useState<View>({ scrollTop: 0, height: 0, pitch: ROW_PITCH_REM * 16 });
  const measure = () => {
    const element = list.current;
    if (!element) return;
    const rootFont = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    setView({ scrollTop: element.scrollTop, height: element.clientHeight, pitch: ROW_PITCH_REM * rootFont });
  };
  useEffect(() => {
    const element = list.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return [view, measure];
}

export function BusinessSelector({ app }: { app: ConsoleApp }) {
  const slice = useRootSelection(app, (state) => state.businesses);
  const { businessDirectory, businessSearch, selectedBusinessCodes } = slice;
  const shown = useMemo(() => filterBusinesses(businessDirectory, businessSearch), [businessDirectory, businessSearch]);
  const selected = useMemo(() => new Set(selectedBusinessCodes), [selectedBusinessCodes]);
  const everything = allSelected(slice);
  const leftOut = leftOutNotice(slice.directoryLeftOut);
  const list = useRef<HTMLDivElement>(null);
  const [view, measure] = useListView(list);
  // The business that holds the keyboard focus stays laid out while it is scrolled away.
  const [focusCode, setFocusCode] = useState<string | null>(null);

  // Row 0 is "All businesses" (only when the directory is not empty); the businesses follow.
  const allRow = businessDirectory.length > 0 ? 1 : 0;
  const rowCount = allRow + shown.length;
  const { pitch } = view;
  const viewRows = view.height > 0 ? Math.ceil(view.height / pitch) : ASSUMED_VIEW_ROWS;
  const first = Math.max(0, Math.floor(view.scrollTop / pitch) - OVERSCAN_ROWS);
  const last = Math.min(rowCount, first + viewRows + 2 * OVERSCAN_ROWS + 1);
  const focusIndex = focusCode === null || focusCode === ALL_FOCUS ? -1 : shown.findIndex((entry) => entry.businessCode === focusCode);
  const focusRow = focusCode === ALL_FOCUS ? allRow - 1 : focusIndex < 0 ? -1 : allRow + focusIndex;
  const rows: number[] = [];
  if (focusRow >= 0 && focusRow < first) rows.push(focusRow);
  for (let row = first; row < last; row++) rows.push(row);
  if (focusRow >= last) rows.push(focusRow);

  const rowsHeight = rowCount ? `${rowCount * ROW_PITCH_REM - ROW_GAP_REM}rem` : "0";
  return (
    <aside class="panel business-panel" aria-label="Business selector" data-testid="business-selector">
      <div class="panel-heading">
        <h2>Businesses</h2>
        <span data-testid="business-count">{businessDirectory.length}</span>
      </div>
      {leftOut && (
        <p class="accent-notice directory-left-out" role="status" data-testid="directory-left-out">
          {leftOut}
        </p>
      )}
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
      <div
        ref={list}
        class="business-list"
        data-testid="business-list"
        // Where the list is sized by its rows (narrow or low windows), the style sheet reads this.
        style={{ "--business-list-content-height": rowsHeight }}
        onScroll={measure}
        onFocusIn={(event) => {
          const target = event.target as HTMLElement;
          setFocusCode(target.dataset.testid === "business-all" ? ALL_FOCUS : (target.dataset.code ?? null));
        }}
        onFocusOut={() => setFocusCode(null)}
      >
        <div class="business-list-rows" style={{ height: rowsHeight }}>
          {rows.map((row) =>
            row < allRow ? (
              <button
                key="all"
                type="button"
                class={`business-item business-item-all${everything ? " active" : ""}`}
                style={place(row)}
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
            ) : (
              <BusinessItem
                key={shown[row - allRow].businessCode}
                app={app}
                entry={shown[row - allRow]}
                selected={selected.has(shown[row - allRow].businessCode)}
                row={row}
              />
            ),
          )}
        </div>
      </div>
    </aside>
  );
}
