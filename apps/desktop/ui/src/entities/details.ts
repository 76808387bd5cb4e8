// The open entity: opening a row, loading its record, editing and saving it.
import { isRecord, MalformedAnswerError } from "../api/answers";
import { setStatusError, type ConsoleApp } from "../root/app";
import { selectedBusinesses } from "../root/businessState";
import { inBusinessContext } from "../root/contextQueue";
import type { EntitiesSlice, EntityRow, FundRecord } from "../root/entityState";
import { handleFailure } from "../root/failures";
import { answerFor, beginLoad, beginSessionTask, type LoadTicket } from "../root/loads";
import { forgetRetry } from "../root/reachability";
import { consoleRequest } from "../root/requests";
import { sessionInHand, type RootState } from "../root/state";
import { askBeforeDiscarding } from "../root/unsavedEdits";
import { isJsonNumber, isJsonObject, numberText, readRecordJson, writeRecordJson } from "./detailsJson";
import { detailsData, detailsDirty, editedDetails, editedValue, flattenDetailFields, type DetailField } from "./fields";
import { rowsWithSavedRecord } from "./list";
import { fundsPath } from "./paths";
import { isSelectedRow, selectionOf } from "./rows";

export const DETAILS_FAILED_TEXT = "Failed to load entity details.";
export const SAVE_FAILED_TEXT = "Failed to save entity details.";

function updateEntities(app: ConsoleApp, change: (slice: EntitiesSlice) => Partial<EntitiesSlice>): void {
  app.store.update((state) => ({ ...state, entities: { ...state.entities, ...change(state.entities) } }));
}

// The fields of the record in hand, made once per record.
const fieldsOfRecord = new WeakMap<FundRecord, DetailField[]>();

export function detailFields(record: FundRecord | null): DetailField[] | null {
  if (!record) return null;
  let fields = fieldsOfRecord.get(record);
  if (!fields) {
    fields = flattenDetailFields(detailsData(record.details));
    fieldsOfRecord.set(record, fields);
  }
  return fields;
}

// No edits, and nothing the last save found wrong with them.
const NO_EDITS: Pick<EntitiesSlice, "fieldEdits" | "detailsDirty" | "fieldErrors"> = {
  fieldEdits: {},
  detailsDirty: false,
  fieldErrors: {},
};

// Why the record in hand may not be changed here, as the panel says it: the
// record is locked at Class (the service does not allow this user to change
// it), or the user's access to its business is read only. Both may hold.
export function lockedAtClass(state: RootState): boolean {
  const { entityDetails } = state.entities;
  return entityDetails !== null && entityDetails.permissions?.canUpdate !== true;
}

export function readOnlyBusiness(state: RootState): boolean {
  const { entityDetails, selectedEntity } = state.entities;
  if (!entityDetails || !selectedEntity) return false;
  const business = selectedBusinesses(state.businesses).find((b) => b.businessCode === selectedEntity.businessCode);
  return business?.permissions.canUpdateFunds !== true;
}

export function detailsEditable(state: RootState): boolean {
  const { entityDetails, selectedEntity } = state.entities;
  return entityDetails !== null && selectedEntity !== null && !lockedAtClass(state) && !readOnlyBusiness(state);
}

// A record's fundId as the text the row and the paths use: a number (held as
// the digits it arrived as) is its digits.
function fundIdText(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (isJsonNumber(value)) return numberText(value);
  return null;
}

// The `fund` of a details or save answer.
function readFund(answer: unknown): FundRecord {
  const fund = isJsonObject(answer) ? answer.fund : undefined;
  const fundId = isJsonObject(fund) ? fundIdText(fund.fundId) : null;
  if (!isJsonObject(fund) || fundId === null) {
    throw new MalformedAnswerError("The entity details from the service could not be used: the answer holds no entity record.");
  }
  return {
    ...fund,
    fundId,
    fundName: typeof fund.fundName === "string" ? fund.fundName : "",
    details: fund.details,
    permissions: { canUpdate: isRecord(fund.permissions) && fund.permissions.canUpdate === true },
  };
}

// A click, Enter or Space on a row opens the panel at once; the record fills
// it when it arrives. The same row again (the same occurrence of its fundId,
// see rowOccurrence) shows the record in hand without loading it; when no
// record of it is held (its load failed), it is loaded again. Another row
// drops the edits of the record in hand, so with unsaved edits it opens only
// once the user chose to discard them.
export function openEntity(app: ConsoleApp, row: EntityRow): Promise<void> {
  const same = isSelectedRow(app.store.get().entities.selectedEntity, row);
  return askBeforeDiscarding(app, same ? "reopen-same-record" : "open-another-record", () => showEntity(app, row));
}

function showEntity(app: ConsoleApp, row: EntityRow): void {
  const { selectedEntity, entityDetails, detailsLoading } = app.store.get().entities;
  if (isSelectedRow(selectedEntity, row)) {
    if (entityDetails && entityDetails.fundId === row.fundId) {
      updateEntities(app, () => ({ detailsOpen: true }));
      return;
    }
    if (detailsLoading) {
      updateEntities(app, () => ({ detailsOpen: true }));
      return;
    }
  }
  // A new record counts as a change of the selection, which loads it. The
  // panel shows nothing of the record before (nor its edits) meanwhile.
  updateEntities(app, () => ({
    selectedEntity: selectionOf(row),
    detailsOpen: true,
    entityDetails: null,
    ...NO_EDITS,
    saveError: null,
  }));
}

export async function loadEntityDetails(app: ConsoleApp): Promise<void> {
  const ticket = beginLoad(app, "entityDetails");
  const state = app.store.get();
  const session = sessionInHand(state);
  const selected = state.entities.selectedEntity;
  if (!session || !selected) {
    updateEntities(app, () => ({ entityDetails: null, detailsError: null, detailsLoading: false }));
    return;
  }
  forgetRetry(app, "entityDetails");
  updateEntities(app, () => ({ detailsLoading: true, detailsError: null }));
  try {
    const answer = await answerFor(
      ticket,
      inBusinessContext(app, session, selected.businessCode, ticket, () =>
        consoleRequest<unknown>(app, session, fundsPath(selected.businessCode, selected.fundId), { parseBody: readRecordJson }),
      ),
    );
    const fund = readFund(answer);
    updateEntities(app, () => ({ entityDetails: fund, ...NO_EDITS, saveError: null, detailsLoading: false }));
  } catch (failure) {
    const outcome = handleFailure(app, failure, {
      fallback: DETAILS_FAILED_TEXT,
      classRules: true,
      retry: { kind: "entityDetails", run: () => loadEntityDetails(app) },
    });
    if (outcome.kind === "stale") return;
    if (outcome.kind === "message") updateEntities(app, () => ({ entityDetails: null, detailsError: outcome.message }));
    // The session rules have put their message in the console banner: a panel
    // that holds no record has nothing left to show.
    else updateEntities(app, (slice) => (slice.entityDetails ? {} : { detailsOpen: false }));
    updateEntities(app, () => ({ detailsLoading: false }));
  }
}

// Every keystroke: the field's whole text. A field the last save found wrong
// is read again as it is typed, so its message goes as soon as the text reads.
export function setFieldEdit(app: ConsoleApp, path: string, text: string): void {
  updateEntities(app, (slice) => {
    const fields = detailFields(slice.entityDetails);
    const fieldEdits = { ...slice.fieldEdits, [path]: text };
    const change: Partial<EntitiesSlice> = { fieldEdits, detailsDirty: detailsDirty(fields, fieldEdits) };
    if (!Object.prototype.hasOwnProperty.call(slice.fieldErrors, path)) return change;
    const field = fields?.find((f) => f.path === path);
    const reading = field ? editedValue(field.kind, text) : null;
    const fieldErrors = { ...slice.fieldErrors };
    if (reading && !reading.ok) fieldErrors[path] = reading.message;
    else delete fieldErrors[path];
    return { ...change, fieldErrors };
  });
}

// The panel's Retry after a failed load.
export function retryEntityDetails(app: ConsoleApp): void {
  void loadEntityDetails(app);
}

export function closeDetails(app: ConsoleApp): void {
  // A failed load is not tried again behind the user's back.
  forgetRetry(app, "entityDetails");
  updateEntities(app, () => ({ detailsOpen: false, detailsError: null, saveError: null }));
}

export function discardEdits(app: ConsoleApp): void {
  updateEntities(app, () => ({ ...NO_EDITS, saveError: null }));
}

// The save belongs to the entity it was started for: it goes on when the panel
// closes, but once that entity is no longer the selected one (the list
// reloaded, the session ended) its answer changes nothing.
function saveTicket(app: ConsoleApp): { task: LoadTicket; ticket: LoadTicket } {
  const task = beginSessionTask(app, "entitySave");
  const selected = app.store.get().entities.selectedEntity;
  return { task, ticket: { current: () => task.current() && app.store.get().entities.selectedEntity === selected } };
}

// The state after a save the service took. The record's rows show what the
// service answered at once, wherever the list holds them. When the record is
// still the open one it becomes the answer; text typed while the save ran was
// not in it and stays, as edits of the saved record (the panel then stays as
// it is); without such text the panel closes.
function savedState(
  slice: EntitiesSlice,
  businessCode: string,
  fund: FundRecord,
  sent: Readonly<Record<string, string>>,
  open: boolean,
): EntitiesSlice {
  const entityRows = rowsWithSavedRecord(slice.entityRows, businessCode, fund);
  if (!open) return { ...slice, entityRows, detailsSaving: false };
  const typedMeanwhile = Object.fromEntries(Object.entries(slice.fieldEdits).filter(([path, text]) => sent[path] !== text));
  const dirty = detailsDirty(detailFields(fund), typedMeanwhile);
  return {
    ...slice,
    entityRows,
    entityDetails: fund,
    ...NO_EDITS,
    ...(dirty ? { fieldEdits: typedMeanwhile, detailsDirty: true } : { detailsOpen: false }),
    detailsSaving: false,
  };
}

// Save: every edit is read as its field's kind first. An edit that does not
// read stops the save before anything is sent; its field shows why, and the
// edits stay as typed.
export async function saveEntityDetails(app: ConsoleApp): Promise<void> {
  const state = app.store.get();
  const session = sessionInHand(state);
  const { entityDetails, selectedEntity, fieldEdits, detailsDirty: dirty, detailsSaving } = state.entities;
  if (!session || !entityDetails || !selectedEntity || !dirty || detailsSaving) return;
  const edited = editedDetails(detailsData(entityDetails.details), detailFields(entityDetails) ?? [], fieldEdits);
  if (!edited.ok) {
    updateEntities(app, () => ({ fieldErrors: edited.errors, saveError: null }));
    return;
  }
  const { task, ticket } = saveTicket(app);
  updateEntities(app, () => ({ detailsSaving: true, saveError: null, fieldErrors: {} }));
  try {
    const answer = await answerFor(
      task,
      // The save is sent whatever happens to the panel; only its answer is tied to the entity.
      inBusinessContext(app, session, selectedEntity.businessCode, task, () =>
        consoleRequest<unknown>(app, session, fundsPath(selectedEntity.businessCode, entityDetails.fundId), {
          method: "PATCH",
          body: writeRecordJson({ fields: edited.data }),
          parseBody: readRecordJson,
        }),
      ),
    );
    const fund = readFund(answer);
    app.store.update((s) => ({
      ...s,
      entities: savedState(s.entities, selectedEntity.businessCode, fund, fieldEdits, ticket.current()),
    }));
  } catch (failure) {
    const open = ticket.current();
    const outcome = handleFailure(app, failure, { fallback: SAVE_FAILED_TEXT, classRules: true });
    if (outcome.kind === "stale") return;
    if (outcome.kind === "message") {
      // Another record is open now: the banner says which changes were not saved.
      if (open) updateEntities(app, () => ({ saveError: outcome.message }));
      else setStatusError(app, `${notSavedText(entityDetails)} ${outcome.message}`);
    }
    updateEntities(app, () => ({ detailsSaving: false }));
  }
}

export function notSavedText(record: FundRecord): string {
  const name = record.fundName.trim() !== "" ? `${record.fundName} (${record.fundId})` : record.fundId;
  return `Your changes to ${name} were not saved.`;
}
