import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ConsoleApp } from "../root/app";
import type { EntitiesSlice, EntityRow, SelectedEntity } from "../root/entityState";
import { rowAsTabSeparatedLine, visibleColumns } from "./columns";
import { openEntity } from "./details";
import { EntityTableRow } from "./EntityTableRow";
import { dismissExportOutcome, exportEntities, exportSavedText } from "./exporting";
import { setEntitySearch } from "./list";
import { isSelectedRow, noEntitiesText, searchPlaceholder, selectionOf, shownEntities } from "./rows";
import { createTableSnapper, type SnapGeometry } from "./snap";
import { sortByColumn } from "./sorting";

export const LOADING_ENTITIES_TEXT = "Loading entities...";
export const ROWS_NOT_CURRENT_TEXT = "These entities are from an earlier load and may not be current.";
export const LIST_NOT_LOADED_TEXT = "The entity list could not be loaded.";
export const ROW_COPIED_TEXT = "Row copied.";
export const CODE_COPIED_TEXT = "Code copied.";
export const COPY_FAILED_TEXT = "The clipboard could not be written.";

// The row menu (menu.popup): its items' ids and labels.
const ROW_MENU = [
  { id: "open", label: "Open" },
  { id: "copy-row", label: "Copy row" },
  { id: "copy-code", label: "Copy code" },
];

// How far (CSS pixels) the pointer may move between press and release for a click.
const DRAG_DISTANCE = 4;

// Rows laid out beyond each edge of the view.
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

// Where `row` stands among the rows shown: the same row, else the same entity
// (a list loaded again), else the first row; -1 without rows.
function indexOfRow(shown: readonly EntityRow[], row: EntityRow | null): number {
  if (shown.length === 0) return -1;
  if (!row) return 0;
  const at = shown.indexOf(row);
  if (at >= 0) return at;
  const same = selectionOf(row);
  return Math.max(shown.findIndex((other) => isSelectedRow(same, other)), 0);
}

// Whether the user has selected text that reaches into `element`.
function textSelectedIn(element: Element): boolean {
  const selection = window.getSelection();
  if (!selection || selection.isCollapsed || selection.toString() === "") return false;
  return [selection.anchorNode, selection.focusNode].some((node) => node !== null && element.contains(node));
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
  const { entityRows, entitySearch, entitySort, entityExport, entitiesLoading, entityRowsCurrent } = slice;
  const shown = useMemo(() => shownEntities(entityRows, entitySearch, entitySort), [entityRows, entitySearch, entitySort]);
  const columns = visibleColumns(multiple);
  const area = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<View>({ scrollTop: 0, height: 0, pitch: 0, header: 0 });
  // The rows are one Tab stop: the active row (the last one the keyboard or
  // the pointer was on; at first the first row). The arrow keys move it.
  const [activeRow, setActiveRow] = useState<EntityRow | null>(null);
  const active = useMemo(() => indexOfRow(shown, activeRow), [shown, activeRow]);
  // A row the keyboard moved to that is not laid out yet: focused once it is.
  const pendingFocus = useRef<number | null>(null);
  const [announcement, setAnnouncement] = useState("");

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

  useLayoutEffect(() => {
    const index = pendingFocus.current;
    if (index === null) return;
    pendingFocus.current = null;
    area.current?.querySelector<HTMLElement>(`tbody tr[data-index="${index}"]`)?.focus({ preventScroll: true });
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
  // The active row stays laid out while it is scrolled away, so that Tab
  // always finds the rows' stop (focusing it brings it into view).
  const indexes: number[] = [];
  const kept = activeRow !== null ? active : -1;
  if (kept >= 0 && kept < first) indexes.push(kept);
  for (let i = first; i < last; i++) indexes.push(i);
  if (kept >= last) indexes.push(kept);
  // Before the keyboard or the pointer has been on a row, the first row laid out is the stop.
  const stop = kept >= 0 ? kept : (indexes[0] ?? -1);

  const rowPlace = (index: number) => (pitch > 0 ? index * pitch : 0);
  const spacer = (height: number, key: string) =>
    height > 0 ? <tr key={key} class="fund-table-spacer" aria-hidden="true" role="presentation" style={{ height: `${height}px` }} /> : null;

  // Whole rows in view below the header.
  const rowsInView = () => {
    const element = area.current;
    return element && pitch > 0 ? Math.max(1, Math.floor((element.clientHeight - view.header) / pitch)) : ASSUMED_VIEW_ROWS;
  };

  // Scrolls row `index` into view, with a row starting right under the header
  // (where the table settles by itself after scrolling).
  const reveal = (index: number) => {
    const element = area.current;
    if (!element || pitch <= 0) return;
    const top = index * pitch;
    if (top < element.scrollTop) {
      element.scrollTop = top;
    } else if (view.header + top + pitch > element.scrollTop + element.clientHeight) {
      element.scrollTop = Math.ceil((view.header + top + pitch - element.clientHeight) / pitch - 0.001) * pitch;
    }
  };

  const moveTo = (target: number) => {
    if (shown.length === 0) return;
    const index = Math.min(Math.max(target, 0), shown.length - 1);
    setActiveRow(shown[index]);
    reveal(index);
    const row = area.current?.querySelector<HTMLElement>(`tbody tr[data-index="${index}"]`);
    if (row) row.focus({ preventScroll: true });
    else pendingFocus.current = index;
  };

  const copy = async (text: string, done: string) => {
    try {
      await app.deps.shell.writeClipboard(text);
      setAnnouncement(done);
    } catch (failure) {
      console.warn(`orvane: the clipboard could not be written: ${String(failure)}`);
      setAnnouncement(COPY_FAILED_TEXT);
    }
  };

  // The row menu: at the pointer, or under the row when opened from the keyboard.
  const showRowMenu = async (row: EntityRow, at?: { x: number; y: number }) => {
    let choice: string | null = null;
    try {
      choice = await app.deps.shell.popupMenu(ROW_MENU, at);
    } catch (failure) {
      console.warn(`orvane: the row menu could not be shown: ${String(failure)}`);
    }
    if (choice === "open") openEntity(app, row);
    else if (choice === "copy-row") await copy(rowAsTabSeparatedLine(row, multiple), ROW_COPIED_TEXT);
    else if (choice === "copy-code") await copy(row.fundId, CODE_COPIED_TEXT);
  };

  const rowOf = (target: EventTarget | null): [HTMLElement, number] | null => {
    const element = target instanceof Element ? target.closest<HTMLElement>("tbody tr[data-index]") : null;
    return element ? [element, Number(element.dataset.index)] : null;
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const found = rowOf(event.target);
    if (!found || event.altKey) return;
    const [element, index] = found;
    const row = shown[index];
    if (!row) return;
    const command = event.ctrlKey || event.metaKey;
    const page = rowsInView() - 1 || 1;
    const moves: Record<string, number> = {
      ArrowDown: index + 1,
      ArrowUp: index - 1,
      PageDown: index + page,
      PageUp: index - page,
      Home: 0,
      End: shown.length - 1,
    };
    if (event.key in moves && !event.shiftKey) {
      event.preventDefault();
      moveTo(moves[event.key]);
    } else if ((event.key === "Enter" || event.key === " ") && !command) {
      // Space would scroll the table.
      event.preventDefault();
      openEntity(app, row);
    } else if (command && !event.shiftKey && event.key.toLowerCase() === "c") {
      // Text the user selected copies as usual; otherwise the row.
      if (textSelectedIn(element)) return;
      event.preventDefault();
      void copy(rowAsTabSeparatedLine(row, multiple), ROW_COPIED_TEXT);
    } else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey && !command)) {
      event.preventDefault();
      const box = element.getBoundingClientRect();
      void showRowMenu(row, { x: Math.max(0, box.left + 8), y: Math.max(0, box.bottom) });
    }
  };

  const onContextMenu = (event: MouseEvent) => {
    const found = rowOf(event.target);
    if (!found) return;
    const [element, index] = found;
    // Over text the user selected, the engine's own menu offers Copy.
    if (textSelectedIn(element)) return;
    event.preventDefault();
    const row = shown[index];
    if (row) void showRowMenu(row);
  };

  // Where the last press of the primary button went down: a click that comes
  // up elsewhere, with text selected, ends a drag across a cell (a selection).
  const pressedAt = useRef<{ x: number; y: number } | null>(null);
  const onMouseDown = (event: MouseEvent) => {
    if (event.button === 0) pressedAt.current = { x: event.clientX, y: event.clientY };
  };
  const onClick = (event: MouseEvent) => {
    const found = rowOf(event.target);
    if (!found) return;
    const [element, index] = found;
    const from = pressedAt.current;
    const dragged = from !== null && Math.hypot(event.clientX - from.x, event.clientY - from.y) > DRAG_DISTANCE;
    if ((dragged || event.shiftKey) && textSelectedIn(element)) return;
    const row = shown[index];
    if (row) openEntity(app, row);
  };

  const exporting = entityExport.kind === "running";
  return (
    <div class="fund-table-section" data-testid="entity-table-section">
      <div class="fund-toolbar">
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
        <button
          type="button"
          class="btn-secondary fund-export"
          data-testid="entity-export"
          disabled={exporting || shown.length === 0}
          aria-busy={exporting}
          onClick={() => void exportEntities(app)}
        >
          {exporting ? "Exporting..." : "Export CSV"}
        </button>
      </div>
      {entityExport.kind === "saved" && (
        <div class="fund-export-outcome" role="status" data-testid="entity-export-saved">
          <p>{exportSavedText(entityExport.count, entityExport.fileName)}</p>
          <button type="button" class="btn-secondary" onClick={() => dismissExportOutcome(app)}>
            Close
          </button>
        </div>
      )}
      {entityExport.kind === "failed" && (
        <div class="fund-export-outcome error-banner" role="alert" data-testid="entity-export-failed">
          <p>{entityExport.message}</p>
          <button type="button" class="btn-secondary" onClick={() => void exportEntities(app)}>
            Try again
          </button>
          <button type="button" class="btn-secondary" onClick={() => dismissExportOutcome(app)}>
            Close
          </button>
        </div>
      )}
      {!entityRowsCurrent && !entitiesLoading && entityRows.length > 0 && (
        <p class="fund-rows-not-current" role="status" data-testid="entity-rows-not-current">
          {ROWS_NOT_CURRENT_TEXT}
        </p>
      )}
      {/* What a copy did: heard, not seen, unless it failed. */}
      <p
        class={announcement === COPY_FAILED_TEXT ? "fund-copy-failed" : "fund-table-announcer"}
        role="status"
        aria-live="polite"
        data-testid="entity-table-announcer"
      >
        {announcement}
      </p>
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
            // The sizer holds the height of every row, from the row pitch, so
            // the scroll range never depends on how the engine lays the table
            // section out while rows come and go: WebKit could lay it out with
            // only the rows before the view once, and the position, cut to
            // that shorter range, then stayed there (a scroll came back to the
            // table's middle at every frame).
            <div
              class="fund-table-sizer"
              style={pitch > 0 ? { minHeight: `${view.header + rowPlace(shown.length)}px` } : undefined}
            >
              <table
                class={`fund-table${multiple ? " with-business" : ""}${entityRowsCurrent ? "" : " not-current"}`}
                role="grid"
                aria-label="Entities"
                aria-readonly="true"
                aria-rowcount={shown.length + 1}
                data-testid="entity-table"
              >
                <thead>
                  <tr aria-rowindex={1}>
                    {columns.map((column) => {
                      const sorted = entitySort?.column === column.member ? entitySort.direction : undefined;
                      return (
                        <th key={column.member} scope="col" class={column.className} aria-sort={sorted}>
                          <button
                            type="button"
                            class="fund-sort"
                            title={column.label}
                            data-testid={`entity-sort-${column.member}`}
                            onClick={() => sortByColumn(app, column.member)}
                          >
                            <span class="fund-sort-label">{column.label}</span>
                          </button>
                        </th>
                      );
                    })}
                  </tr>
                </thead>
                <tbody
                  onFocusIn={(event) => {
                    const found = rowOf(event.target);
                    if (found && shown[found[1]] && found[1] !== active) setActiveRow(shown[found[1]]);
                  }}
                  onKeyDown={onKeyDown}
                  onMouseDown={onMouseDown}
                  onClick={onClick}
                  onContextMenu={onContextMenu}
                >
                  {indexes.flatMap((index, at) => {
                    const previous = at === 0 ? 0 : indexes[at - 1] + 1;
                    const gap = rowPlace(index) - rowPlace(previous);
                    const row = shown[index];
                    return [
                      spacer(gap, `gap-${index}`),
                      <EntityTableRow
                        key={`row-${index}`}
                        row={row}
                        index={index}
                        multiple={multiple}
                        selected={isSelectedRow(selectedEntity, row)}
                        active={index === stop}
                      />,
                    ];
                  })}
                  {spacer(rowPlace(shown.length) - rowPlace(indexes.length ? indexes[indexes.length - 1] + 1 : 0), "gap-end")}
                </tbody>
              </table>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
