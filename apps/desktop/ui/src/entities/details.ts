// The open entity: opening a row, loading its record, editing and saving it.
import { isRecord, MalformedAnswerError } from "../api/answers";
import type { ConsoleApp } from "../root/app";
import { selectedBusinesses } from "../root/businessState";
import { inBusinessContext } from "../root/contextQueue";
import type { EntitiesSlice, EntityRow, FundRecord } from "../root/entityState";
import { handleFailure } from "../root/failures";
import { answerFor, beginLoad, beginSessionTask, type LoadTicket } from "../root/loads";
import { forgetRetry } from "../root/reachability";
import { consoleRequest } from "../root/requests";
import { sessionInHand, type RootState } from "../root/state";
import { isJsonNumber, isJsonObject, numberText, readRecordJson, writeRecordJson } from "./detailsJson";
import { detailsData, detailsDirty, editedDetails, flattenDetailFields, type DetailField } from "./fields";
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

export function isDetailsDirty(slice: EntitiesSlice): boolean {
  return detailsDirty(detailFields(slice.entityDetails), slice.fieldEdits);
}

export function detailsEditable(state: RootState): boolean {
  const { entityDetails, selectedEntity } = state.entities;
  if (!entityDetails || entityDetails.permissions?.canUpdate !== true || !selectedEntity) return false;
  const business = selectedBusinesses(state.businesses).find((b) => b.businessCode === selectedEntity.businessCode);
  return business?.permissions.canUpdateFunds === true;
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
// record of it is held (its load failed), it is loaded again.
export function openEntity(app: ConsoleApp, row: EntityRow): void {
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
    fieldEdits: {},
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
    updateEntities(app, () => ({ entityDetails: fund, fieldEdits: {}, saveError: null, detailsLoading: false }));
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

export function setFieldEdit(app: ConsoleApp, path: string, text: string): void {
  updateEntities(app, (slice) => ({ fieldEdits: { ...slice.fieldEdits, [path]: text } }));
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
  updateEntities(app, () => ({ fieldEdits: {}, saveError: null }));
}

// The save belongs to the entity it was started for: it goes on when the panel
// closes, but once that entity is no longer the selected one (the list
// reloaded, the session ended) its answer changes nothing.
function saveTicket(app: ConsoleApp): { task: LoadTicket; ticket: LoadTicket } {
  const task = beginSessionTask(app, "entitySave");
  const selected = app.store.get().entities.selectedEntity;
  return { task, ticket: { current: () => task.current() && app.store.get().entities.selectedEntity === selected } };
}

export async function saveEntityDetails(app: ConsoleApp): Promise<void> {
  const state = app.store.get();
  const session = sessionInHand(state);
  const { entityDetails, selectedEntity, fieldEdits } = state.entities;
  if (!session || !entityDetails || !selectedEntity || !isDetailsDirty(state.entities)) return;
  const data = detailsData(entityDetails.details);
  const { task, ticket } = saveTicket(app);
  updateEntities(app, () => ({ detailsSaving: true, saveError: null }));
  try {
    const fields = editedDetails(data, detailFields(entityDetails) ?? [], fieldEdits);
    const answer = await answerFor(
      ticket,
      // The save is sent whatever happens to the panel; only its answer is tied to the entity.
      inBusinessContext(app, session, selectedEntity.businessCode, task, () =>
        consoleRequest<unknown>(app, session, fundsPath(selectedEntity.businessCode, entityDetails.fundId), {
          method: "PATCH",
          body: writeRecordJson({ fields }),
          parseBody: readRecordJson,
        }),
      ),
    );
    const fund = readFund(answer);
    updateEntities(app, () => ({ entityDetails: fund, fieldEdits: {}, detailsOpen: false, detailsSaving: false }));
  } catch (failure) {
    const outcome = handleFailure(app, failure, { fallback: SAVE_FAILED_TEXT, classRules: true });
    if (outcome.kind === "stale") {
      // Another entity was opened meanwhile: only the busy state of the save ends.
      if (task.current()) updateEntities(app, () => ({ detailsSaving: false }));
      return;
    }
    if (outcome.kind === "message") updateEntities(app, () => ({ saveError: outcome.message }));
    updateEntities(app, () => ({ detailsSaving: false }));
  }
}
