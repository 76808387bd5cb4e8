import { PureView } from "../root/PureView";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { ConsoleApp } from "../root/app";
import { FailureBanner } from "../root/FailureBanner";
import { useRootSelection } from "../root/useRootState";
import {
  closeDetails,
  detailFields,
  detailsEditable,
  discardEdits,
  lockedAtClass,
  readOnlyBusiness,
  retryEntityDetails,
  saveEntityDetails,
  setFieldEdit,
} from "./details";
import { fieldsAmongFirst, groupSections, isFieldChanged, isLockedField, type DetailField, type DetailSection } from "./fields";
import { entityKey } from "./rows";

export const LOADING_DETAILS_TEXT = "Loading entity details...";
export const SAVING_DETAILS_TEXT = "Saving entity details...";
export const LOCKED_RECORD_TEXT = "Locked at Class: this record cannot be changed here.";
export const READ_ONLY_BUSINESS_TEXT = "Read only: your access to this business does not allow changes.";

// "1 field needs a correction before saving."
export function correctionsText(count: number): string {
  return count === 1 ? "1 field needs a correction before saving." : `${count} fields need a correction before saving.`;
}

// A record of thousands of fields is laid out in batches, one per frame, so
// the window answers the user while the rest arrives: the first FIRST_FIELDS
// at once, then each batch as large as the one before could have been to take
// FRAME_WORK_MS of rendering, style and layout (a field costs what it costs on
// this machine).
export const FIRST_FIELDS = 120;
const FRAME_WORK_MS = 8;
const BATCH_LIMITS = { least: 25, most: 2000 };

// How many fields of `fields` are laid out.
function useFieldsInBatches(fields: readonly DetailField[] | null, panel: { current: HTMLElement | null }): number {
  const total = fields?.length ?? 0;
  const [shown, setShown] = useState({ fields, count: FIRST_FIELDS, added: FIRST_FIELDS });
  const current = shown.fields === fields ? shown : { fields, count: FIRST_FIELDS, added: FIRST_FIELDS };
  const asked = useRef<number | null>(null);
  const batch = useRef(FIRST_FIELDS);
  // The batch just committed: its cost, up to its layout (which the coming
  // frame would do anyway), sizes the next one.
  useLayoutEffect(() => {
    if (asked.current === null) return;
    void panel.current?.offsetHeight;
    const cost = Math.max(performance.now() - asked.current, 1);
    asked.current = null;
    const fit = Math.round((current.added * FRAME_WORK_MS) / cost);
    batch.current = Math.min(BATCH_LIMITS.most, Math.max(BATCH_LIMITS.least, fit));
  }, [current.count, current.added, panel]);
  // An effect runs once the frame showing the last batch has been painted.
  useEffect(() => {
    if (current.count >= total) return;
    const timer = window.setTimeout(() => {
      asked.current = performance.now();
      setShown({ fields, count: current.count + batch.current, added: batch.current });
    }, 0);
    return () => window.clearTimeout(timer);
  }, [fields, current.count, total]);
  return current.count;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

interface FieldCardProps {
  app: ConsoleApp;
  field: DetailField;
  // The field's place in the record: names its message.
  place: number;
  text: string;
  disabled: boolean;
  changed: boolean;
  error: string | undefined;
}

// A card renders again only when its text or state changed: typing in one
// field of a record of thousands renders that one card. A changed field is
// marked, and says so to assistive technology; a field the save found wrong
// shows why under it and is its input's description.
class FieldCard extends PureView<FieldCardProps> {
  render({ app, field, place, text, disabled, changed, error }: FieldCardProps) {
    const errorId = `detail-field-error-${place}`;
    const classes = ["detail-field-card", changed && "changed", error !== undefined && "invalid"].filter(Boolean).join(" ");
    return (
      <label class={classes}>
        <span class="detail-field-label">
          {field.label}
          {changed && (
            <>
              <span class="detail-field-changed-mark" aria-hidden="true" data-testid="detail-field-changed" />
              <span class="detail-field-changed-text">, changed</span>
            </>
          )}
        </span>
        <input
          type="text"
          dir="auto"
          class={disabled ? "readonly" : undefined}
          value={text}
          disabled={disabled}
          spellcheck={false}
          autocomplete="off"
          aria-invalid={error !== undefined ? "true" : undefined}
          aria-describedby={error !== undefined ? errorId : undefined}
          data-path={field.path}
          onInput={(event) => setFieldEdit(app, field.path, event.currentTarget.value)}
        />
        {error !== undefined && (
          <span id={errorId} class="detail-field-error" data-testid="detail-field-error">
            {error}
          </span>
        )}
      </label>
    );
  }
}

interface SectionProps {
  app: ConsoleApp;
  section: DetailSection;
  // How many of its fields are laid out yet.
  count: number;
  fieldEdits: Readonly<Record<string, string>>;
  fieldErrors: Readonly<Record<string, string>>;
  editable: boolean;
}

const own = (record: Readonly<Record<string, string>>, path: string) => Object.prototype.hasOwnProperty.call(record, path);

// A section renders again only when it shows more fields, an edit, a message
// or the record's editability changed: a batch of a large record renders the
// sections it adds to, not every field before it.
class DetailSectionView extends PureView<SectionProps> {
  render({ app, section, count, fieldEdits, fieldErrors, editable }: SectionProps) {
    if (count === 0) return null;
    return (
      <section
        class="detail-section"
        aria-label={section.title}
        style={{ "--section-field-rows": Math.ceil(section.fields.length / 3) }}
      >
        <h3>{section.title}</h3>
        <div class="detail-grid">
          {section.fields.slice(0, count).map((field, index) => (
            <FieldCard
              key={field.path}
              app={app}
              field={field}
              place={section.places[index]}
              text={own(fieldEdits, field.path) ? fieldEdits[field.path] : field.value}
              disabled={!editable || isLockedField(field)}
              changed={isFieldChanged(field, fieldEdits)}
              error={own(fieldErrors, field.path) ? fieldErrors[field.path] : undefined}
            />
          ))}
        </div>
      </section>
    );
  }
}

interface Bars {
  header: number;
  footer: number;
  // The header and the actions scroll with the fields instead of staying in
  // place: together they would leave too little of the panel to read them in.
  loose: boolean;
}

// Measures the panel's header and actions bar whenever a size changes, so that
// a field scrolled into view (by Tab, by a script) stops clear of both. A bar
// that grows (the save's spinner, its failure) or a panel that shrinks calls
// `resized` once the new sizes are laid out (with whether the bars stay over the fields).
function useBars(panel: { current: HTMLDivElement | null }, resized: (pinned: boolean) => void): Bars {
  const [bars, setBars] = useState<Bars>({ header: 0, footer: 0, loose: false });
  const onResize = useRef(resized);
  onResize.current = resized;
  useEffect(() => {
    const element = panel.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const header = element.querySelector<HTMLElement>(".entity-modal-header")?.offsetHeight ?? 0;
      const footer = element.querySelector<HTMLElement>(".detail-actions")?.offsetHeight ?? 0;
      const loose = header + footer > element.clientHeight / 2;
      setBars((old) => (old.header === header && old.footer === footer && old.loose === loose ? old : { header, footer, loose }));
      onResize.current(!loose);
    };
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    for (const bar of element.querySelectorAll(".entity-modal-header, .detail-actions")) observer.observe(bar);
    return () => observer.disconnect();
  }, []);
  return bars;
}

// Scrolls the panel so that CARD shows whole between the header and the
// actions that stay over the fields (its top, when it is taller than the room
// between them).
function bringClearOfBars(panel: HTMLElement, card: HTMLElement): void {
  const top = panel.querySelector(".entity-modal-header")?.getBoundingClientRect().bottom;
  const bottom = panel.querySelector(".detail-actions")?.getBoundingClientRect().top;
  if (top === undefined || bottom === undefined) return;
  const place = card.getBoundingClientRect();
  // Whole pixels: the panel scrolls by them.
  if (place.top < top || place.height > bottom - top) panel.scrollTop -= Math.ceil(top - place.top);
  else if (place.bottom > bottom) panel.scrollTop += Math.ceil(place.bottom - bottom);
}

// The modal details panel of the selected entity. While it is shown the
// keyboard focus stays inside it; it goes back to the entity's row when it closes.
export function EntityDetailsDialog({ app }: { app: ConsoleApp }) {
  const { slice, editable, locked, readOnly } = useRootSelection(app, (state) => ({
    slice: state.entities,
    editable: detailsEditable(state),
    locked: lockedAtClass(state),
    readOnly: readOnlyBusiness(state),
  }));
  const { entityDetails, selectedEntity, detailsLoading, detailsError, detailsSaving, saveError, fieldEdits, fieldErrors } = slice;
  const notices = entityDetails && !detailsLoading && (locked || readOnly);
  const panel = useRef<HTMLDivElement>(null);
  const fields = detailFields(entityDetails);
  const shownFields = useFieldsInBatches(fields, panel);
  const sections = useMemo(() => (fields ? groupSections(fields) : []), [fields]);
  const dirty = slice.detailsDirty;
  const invalidCount = Object.keys(fieldErrors).length;
  // The card of the field the user is working in: the last one that took the focus.
  const workingCard = useRef<HTMLElement | null>(null);
  // When the actions bar grows over the fields (the save's failure under it)
  // or the panel shrinks, the field being worked in stays in sight: one the bar
  // now covers is brought clear of it; one the user has scrolled away from is left.
  const bars = useBars(panel, (pinned) => {
    const element = panel.current;
    const card = workingCard.current;
    if (!pinned || !element || !card?.isConnected) return;
    const place = card.getBoundingClientRect();
    const view = element.getBoundingClientRect();
    if (place.bottom > view.top && place.top < view.bottom) bringClearOfBars(element, card);
  });

  // Save refused for edits that do not read: the first such field (in field
  // order) takes the focus once its message is drawn, so its description is read.
  const focusInvalid = useRef(false);
  useLayoutEffect(() => {
    if (!focusInvalid.current) return;
    focusInvalid.current = false;
    const first = fields?.find((field) => own(fieldErrors, field.path));
    if (!first || !panel.current) return;
    const inputs = panel.current.querySelectorAll<HTMLInputElement>("input[data-path]");
    [...inputs].find((input) => input.dataset.path === first.path)?.focus();
  }, [fieldErrors, fields]);
  const save = () => {
    void saveEntityDetails(app);
    focusInvalid.current = Object.keys(app.store.get().entities.fieldErrors).length > 0;
  };

  // Focus moves into the panel when it opens and back to the row when it
  // closes; the keys are heard from the moment the panel is in the page,
  // before its first frame is painted.
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const element = panel.current;
    if (element) {
      const target =
        element.querySelector<HTMLElement>(".detail-field-card input:not([disabled])") ??
        element.querySelector<HTMLElement>(".icon-close");
      target?.focus({ preventScroll: true });
    }
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        closeDetails(app);
      }
    };
    // Focus that leaves the panel (a click outside it, a script) is brought back.
    const onFocus = (event: FocusEvent) => {
      const inside = panel.current;
      if (inside && event.target instanceof Node && !inside.contains(event.target)) {
        inside.querySelector<HTMLElement>(FOCUSABLE)?.focus({ preventScroll: true });
      }
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocus);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocus);
      const selected = app.store.get().entities.selectedEntity;
      const key = selected ? entityKey(selected) : null;
      const occurrence = String(selected?.occurrence ?? 0);
      const row = [...document.querySelectorAll<HTMLElement>("tr[data-entity-key]")].find(
        (tr) => tr.dataset.entityKey === key && (tr.dataset.occurrence ?? "0") === occurrence,
      );
      const back = row ?? (opener?.isConnected ? opener : null);
      back?.focus({ preventScroll: !row });
    };
  }, [app]);

  // The panel opens before its record arrives, with the focus on its close
  // button; once the fields are in, the first one the user may edit takes the
  // focus, unless the user has put it somewhere else meanwhile.
  useLayoutEffect(() => {
    const element = panel.current;
    if (!entityDetails || !element) return;
    const active = document.activeElement;
    const waiting = active === null || active === document.body || (active instanceof HTMLElement && active.classList.contains("icon-close"));
    if (waiting) element.querySelector<HTMLElement>(".detail-field-card input:not([disabled])")?.focus({ preventScroll: true });
  }, [entityDetails]);

  // A field that takes the focus is brought clear of the header and the
  // actions that stay over the fields: WebKit reveals a focused control
  // without the panel's scroll padding, leaving it partly under a bar.
  const onFocusIn = (event: FocusEvent) => {
    const card = event.target instanceof HTMLElement ? event.target.closest<HTMLElement>(".detail-field-card") : null;
    if (!card) return;
    workingCard.current = card;
    requestAnimationFrame(() => {
      const element = panel.current;
      if (element && card.isConnected && !element.classList.contains("entity-modal-loose-bars")) bringClearOfBars(element, card);
    });
  };

  // Tab and Shift+Tab go round inside the panel.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || !panel.current) return;
    const focusable = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (focusable.length === 0) return;
    const firstElement = focusable[0];
    const lastElement = focusable[focusable.length - 1];
    if (event.shiftKey && document.activeElement === firstElement) {
      event.preventDefault();
      lastElement.focus();
    } else if (!event.shiftKey && document.activeElement === lastElement) {
      event.preventDefault();
      firstElement.focus();
    }
  };

  const subtitle =
    entityDetails && selectedEntity ? `${selectedEntity.businessCode} · ${entityDetails.fundName} · ${entityDetails.fundId}` : null;

  return (
    <div
      class="entity-modal-backdrop"
      data-testid="entity-details-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) closeDetails(app);
      }}
    >
      <div
        ref={panel}
        class={bars.loose ? "entity-modal entity-modal-loose-bars" : "entity-modal"}
        style={bars.loose ? undefined : { "--dialog-header-height": `${bars.header}px`, "--dialog-actions-height": `${bars.footer}px` }}
        role="dialog"
        aria-modal="true"
        aria-labelledby="entity-details-title"
        aria-describedby={notices ? "entity-details-notices" : undefined}
        data-testid="entity-details"
        onKeyDown={onKeyDown}
        onFocusIn={onFocusIn}
      >
        <header class="entity-modal-header">
          <div>
            <h2 id="entity-details-title">Entity details</h2>
            {subtitle && (
              <p class="entity-modal-subtitle" data-testid="entity-details-subtitle">
                {subtitle}
              </p>
            )}
          </div>
          <button type="button" class="icon-close" aria-label="Close details" data-testid="entity-details-close" onClick={() => closeDetails(app)}>
            X
          </button>
        </header>
        {detailsLoading && (
          <p class="entity-modal-loading" role="status" data-testid="entity-details-loading">
            <span class="spinner small" aria-hidden="true" />
            <span>{LOADING_DETAILS_TEXT}</span>
          </p>
        )}
        {detailsError && (
          <FailureBanner
            message={detailsError}
            testId="entity-details-error"
            onRetry={entityDetails ? undefined : () => retryEntityDetails(app)}
          >
            {!entityDetails && (
              <button type="button" class="btn-secondary" data-testid="entity-details-error-close" onClick={() => closeDetails(app)}>
                Close
              </button>
            )}
          </FailureBanner>
        )}
        {notices && (
          <div id="entity-details-notices" class="detail-notices">
            {readOnly && (
              <p class="accent-notice detail-notice" data-testid="entity-details-read-only">
                {READ_ONLY_BUSINESS_TEXT}
              </p>
            )}
            {locked && (
              <p class="accent-notice detail-notice" data-testid="entity-details-locked">
                {LOCKED_RECORD_TEXT}
              </p>
            )}
          </div>
        )}
        {entityDetails && !detailsLoading && (
          <div class="detail-sections">
            {sections.map((section) => (
              <DetailSectionView
                key={section.title}
                app={app}
                section={section}
                count={fieldsAmongFirst(section, shownFields)}
                fieldEdits={fieldEdits}
                fieldErrors={fieldErrors}
                editable={editable}
              />
            ))}
          </div>
        )}
        <footer class="detail-actions">
          {saveError && (
            <p class="error-banner" role="alert" data-testid="entity-save-error">
              {saveError}
            </p>
          )}
          <div class="detail-status" role="status" aria-live="polite">
            {detailsSaving ? (
              <>
                <span class="spinner small" aria-hidden="true" />
                <span>{SAVING_DETAILS_TEXT}</span>
              </>
            ) : (
              invalidCount > 0 && (
                <span class="detail-corrections" data-testid="entity-details-corrections">
                  {correctionsText(invalidCount)}
                </span>
              )
            )}
          </div>
          <button
            type="button"
            class="btn-secondary"
            disabled={detailsSaving || !dirty}
            data-testid="entity-discard"
            onClick={() => discardEdits(app)}
          >
            Discard
          </button>
          <button
            type="button"
            class="btn-primary"
            disabled={!dirty || detailsSaving || !editable}
            data-testid="entity-save"
            onClick={save}
          >
            {detailsSaving ? "Saving..." : "Save"}
          </button>
        </footer>
      </div>
    </div>
  );
}
