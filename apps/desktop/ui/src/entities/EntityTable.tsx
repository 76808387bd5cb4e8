import { PureView } from "../root/PureView";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ConsoleApp } from "../root/app";
import { openEntity } from "./details";
import { createTableSnapper, type SnapGeometry } from "./snap";
import { entityKey, filterEntities, isSelectedRow, noEntitiesText, rowOccurrence, searchPlaceholder } from "./rows";
import { setEntitySearch } from "./list";
import type { EntitiesSlice, EntityRow, SelectedEntity } from "../root/entityState";

export const LOADING_ENTITIES_TEXT = "Loading entities...";
export const ROWS_NOT_CURRENT_TEXT = "These entities are from an earlier load and may not be current.";
export const LIST_NOT_LOADED_TEXT = "The entity list could not be loaded.";

interface RowProps {
  app: ConsoleApp;
  row: EntityRow;
  index: number;
  multiple: boolean;
  selected: boolean;
}

// One entity. A keystroke of the search renders the table again; a row
// re-renders only when what it shows changed.
class EntityTableRow extends PureView<RowProps> {
  render({ app, row, index, multiple, selected }: RowProps) {
    const open = () => openEntity(app, row);
    return (
      <tr
        class={selected ? "selected" : undefined}
        tabIndex={0}
        aria-rowindex={index + 2}
        aria-selected={selected}
        data-index={index}
        data-entity-key={entityKey(row)}
        data-occurrence={rowOccurrence(row) || undefined}
        onClick={open}
        onKeyDown={(event) => {
          if (event.key !== "Enter" && event.key !== " ") return;
          // Space would scroll the table.
          event.preventDefault();
          open();
        }}
      >
        {/* dir="auto": a right-to-left name reads right to left. */}
        {(multiple ? [row.businessCode] : [])
          .concat([row.fundName, row.fundId, row.entityType, row.status])
          .map((text, column) => (
            <td key={column} dir="auto" title={text}>
              {text}
            </td>
          ))}
      </tr>
    );
  }
}

// Rows laid out beyond each edge of the view, so that Tab always finds the
// next row (focusing it scrolls it into view).
const OVERSCAN_ROWS = 3;
// Before the area has been measured, a view of this many rows.
const ASSUMED_VIEW_ROWS = 30;

interface View {
  scrollTop: number;
  height: number;
  // Pixels per body row and the header's height, read from the laid-out table.
  pitch: number;
  header: number;
}

function geometryOf(area: HTMLElement): SnapGeometry {
  const header = area.querySelector("thead");
  const top = area.getBoundingClientRect().top + area.clientTop;
  const rowTops = [...area.querySelectorAll<HTMLElement>("tbody tr[data-index]")].map((row) => row.getBoundingClientRect().top - top);
  return {
    headerHeight: header ? header.getBoundingClientRect().height : 0,
    rowTops,
    scrollTop: area.scrollTop,
    scrollHeight: area.scrollHeight,
    clientHeight: area.clientHeight,
  };
}

export function EntityTable({
  app,
  slice,
  multiple,
  selectedEntity,
}: {
  app: ConsoleApp;
  slice: EntitiesSlice;
  multiple: boolean;
  selectedEntity: SelectedEntity | null;
}) {
  const { entityRows, entitySearch, entitiesLoading, entityRowsCurrent } = slice;
  const shown = useMemo(() => filterEntities(entityRows, entitySearch), [entityRows, entitySearch]);
  const area = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<View>({ scrollTop: 0, height: 0, pitch: 0, header: 0 });
  const [focusIndex, setFocusIndex] = useState<number | null>(null);

  const measure = () => {
    const element = area.current;
    if (!element) return;
    setView((old) => {
      const next = { ...old, scrollTop: element.scrollTop, height: element.clientHeight };
      return next.scrollTop === old.scrollTop && next.height === old.height ? old : next;
    });
  };

  // The row pitch and header height, once rows are laid out (and whenever they change size).
  useLayoutEffect(() => {
    const element = area.current;
    const row = element?.querySelector<HTMLElement>("tbody tr[data-index]");
    const header = element?.querySelector("thead");
    if (!element || !row || !header) return;
    const pitch = row.getBoundingClientRect().height;
    const headerHeight = header.getBoundingClientRect().height;
    if (Math.abs(pitch - view.pitch) > 0.01 || Math.abs(headerHeight - view.header) > 0.01) {
      setView((old) => ({ ...old, pitch, header: headerHeight, scrollTop: element.scrollTop, height: element.clientHeight }));
    }
  });

  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const snapper = createTableSnapper({
      present: () => element.isConnected,
      geometry: () => geometryOf(element),
      scrollTo: (offset) => {
        element.scrollTop = offset;
      },
    });
    const onScroll = () => snapper.onScroll();
    const onScrollEnd = () => snapper.onScrollEnd();
    element.addEventListener("scroll", onScroll, { passive: true });
    element.addEventListener("scrollend", onScrollEnd);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => {
      element.removeEventListener("scroll", onScroll);
      element.removeEventListener("scrollend", onScrollEnd);
      observer?.disconnect();
      snapper.dispose();
    };
  }, []);

  const { pitch } = view;
  const viewRows = view.height > 0 && pitch > 0 ? Math.ceil(view.height / pitch) : ASSUMED_VIEW_ROWS;
  const first = pitch > 0 ? Math.min(shown.length, Math.max(0, Math.floor(view.scrollTop / pitch) - OVERSCAN_ROWS)) : 0;
  const last = Math.min(shown.length, first + viewRows + 2 * OVERSCAN_ROWS + 1);
  // The row that holds the keyboard focus stays laid out while it is scrolled away.
  const focused = focusIndex !== null && focusIndex < shown.length ? focusIndex : null;
  const indexes: number[] = [];
  if (focused !== null && focused < first) indexes.push(focused);
  for (let i = first; i < last; i++) indexes.push(i);
  if (focused !== null && focused >= last) indexes.push(focused);

  const rowPlace = (index: number) => (pitch > 0 ? index * pitch : 0);
  const spacer = (height: number, key: string) =>
    height > 0 ? <tr key={key} class="fund-table-spacer" aria-hidden="true" role="presentation" style={{ height: `${height}px` }} /> : null;

  return (
    <div class="fund-table-section" data-testid="entity-table-section">
      <input
        class="fund-search"
        type="search"
        placeholder={searchPlaceholder(multiple)}
        aria-label="Search entities"
        autocomplete="off"
        spellcheck={false}
        value={entitySearch}
        data-testid="entity-search"
        onInput={(event) => setEntitySearch(app, event.currentTarget.value)}
      />
      {!entityRowsCurrent && !entitiesLoading && entityRows.length > 0 && (
        <p class="fund-rows-not-current" role="status" data-testid="entity-rows-not-current">
          {ROWS_NOT_CURRENT_TEXT}
        </p>
      )}
      <div class="fund-table-frame">
        <div
          class={`entities-loading${entitiesLoading ? " visible" : ""}`}
          role="status"
          aria-live="polite"
          data-testid={entitiesLoading ? "entities-loading" : undefined}
        >
          {entitiesLoading && (
            <>
              <span class="spinner" aria-hidden="true" />
              <span>{LOADING_ENTITIES_TEXT}</span>
            </>
          )}
        </div>
        <div
          ref={area}
          class="fund-table-area"
          data-testid="entity-table-area"
          style={{ "--entity-header-height": `${view.header}px` }}
          onScroll={measure}
        >
          {shown.length === 0 ? (
            !entitiesLoading && (
              <p class="fund-empty" data-testid="entity-empty">
                {entityRowsCurrent || entityRows.length > 0 ? noEntitiesText(multiple) : LIST_NOT_LOADED_TEXT}
              </p>
            )
          ) : (
            <table
              class={`fund-table${multiple ? " with-business" : ""}${entityRowsCurrent ? "" : " not-current"}`}
              aria-rowcount={shown.length + 1}
              data-testid="entity-table"
            >
              <thead>
                <tr aria-rowindex={1}>
                  {multiple && (
                    <th scope="col" class="col-business" title="Business">
                      Business
                    </th>
                  )}
                  <th scope="col" class="col-name" title="Name">
                    Name
                  </th>
                  <th scope="col" class="col-code" title="Code">
                    Code
                  </th>
                  <th scope="col" class="col-type" title="Entity Type">
                    Entity Type
                  </th>
                  <th scope="col" class="col-status" title="Status">
                    Status
                  </th>
                </tr>
              </thead>
              <tbody
                onFocusIn={(event) => {
                  const index = (event.target as HTMLElement).dataset.index;
                  setFocusIndex(index === undefined ? null : Number(index));
                }}
                onFocusOut={() => setFocusIndex(null)}
              >
                {indexes.flatMap((index, at) => {
                  const previous = at === 0 ? 0 : indexes[at - 1] + 1;
                  const gap = rowPlace(index) - rowPlace(previous);
                  const row = shown[index];
                  return [
                    spacer(gap, `gap-${index}`),
                    <EntityTableRow
                      key={`row-${index}`}
                      app={app}
                      row={row}
                      index={index}
                      multiple={multiple}
                      selected={isSelectedRow(selectedEntity, row)}
                    />,
                  ];
                })}
                {spacer(rowPlace(shown.length) - rowPlace(indexes.length ? indexes[indexes.length - 1] + 1 : 0), "gap-end")}
              </tbody>
            </table>
          )}
        </div>
      </div>
    </div>
  );
}
