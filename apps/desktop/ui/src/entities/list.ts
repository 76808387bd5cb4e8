// The entity list load: every selected business that may read funds, one at a
// time in directory order, each behind its business-context request.
import type { ConsoleApp } from "../root/app";
import { selectedBusinesses } from "../root/businessState";
import { inBusinessContext } from "../root/contextQueue";
import { resetEntityState, type EntitiesSlice, type EntityRow, type FundRecord } from "../root/entityState";
import { handleFailure } from "../root/failures";
import { answerFor, beginLoad } from "../root/loads";
import { forgetRetry } from "../root/reachability";
import { consoleRequest } from "../root/requests";
import { sessionInHand, type ConsoleStatus, type RootState } from "../root/state";
import { fundsPath } from "./paths";
import { isLosslessNumber, numberText } from "./detailsJson";
import { entityKey, readFundRows, rowWith, shownText } from "./rows";

export const ENTITIES_FAILED_TEXT = "Failed to load entities.";

function withEntities(state: RootState, change: Partial<RootState["entities"]>): RootState {
  return { ...state, entities: { ...state.entities, ...change } };
}

// The banner the last failed list load of each console set. An empty selection
// and a list that loads after all remove that banner, and only that one: the
// same change of the selection also comes with an expired Class connection or
// the end of a session, whose own banners must stay.
const listFailureBanners = new WeakMap<ConsoleApp, ConsoleStatus>();

function withoutListBanner(app: ConsoleApp, status: ConsoleStatus): ConsoleStatus {
  return status.kind === "error" && status === listFailureBanners.get(app) ? { kind: "ready" } : status;
}

// The rows of a load that succeeded. The open entity, with its edits, stays
// when the new rows still list it: a list loaded again (a reload, a retry
// after a failure) does not take the work in hand away. A change of the
// selection has asked about unsaved edits and dropped the entity before its
// load began; the end of a session drops everything.
function loadedState(slice: EntitiesSlice, rows: EntityRow[]): EntitiesSlice {
  const open = slice.selectedEntity;
  const stillListed = open !== null && rows.some((row) => entityKey(row) === entityKey(open));
  const kept = stillListed ? slice : resetEntityState(slice);
  return { ...kept, entityRows: rows, entityRowsCurrent: true, entitiesLoading: false };
}

// What the table shows of a fund, where the service's record holds it.
const SHOWN_MEMBERS = ["fundName", "entityType", "status"] as const;

// The rows of a record the service has just saved show its answer at once,
// without loading the list again (so the search applies to the new values):
// its name, type and status where the answer holds them; a member the answer
// leaves out keeps what the row showed.
export function rowsWithSavedRecord(rows: EntityRow[], businessCode: string, fund: FundRecord): EntityRow[] {
  const record = fund as unknown as Record<string, unknown>;
  const members: Partial<EntityRow> = {};
  for (const name of SHOWN_MEMBERS) {
    if (!Object.prototype.hasOwnProperty.call(record, name)) continue;
    const value = record[name];
    members[name] = isLosslessNumber(value) ? numberText(value) : shownText(value);
  }
  let changed = false;
  const next = rows.map((row) => {
    if (row.businessCode !== businessCode || row.fundId !== fund.fundId) return row;
    changed = true;
    return rowWith(row, members);
  });
  return changed ? next : rows;
}

export async function loadEntities(app: ConsoleApp): Promise<void> {
  const ticket = beginLoad(app, "entities");
  forgetRetry(app, "entities");
  const state = app.store.get();
  const session = sessionInHand(state);
  const businesses = selectedBusinesses(state.businesses);

  if (!session || businesses.length === 0) {
    app.store.update((s) => ({
      ...s,
      entities: { ...resetEntityState(s.entities), entitiesLoading: false },
      status: withoutListBanner(app, s.status),
    }));
    return;
  }

  app.store.update((s) => withEntities(s, { entitiesLoading: true }));
  try {
    const rows: EntityRow[] = [];
    for (const business of businesses) {
      if (!business.permissions.canReadFunds) continue;
      const answer = await answerFor(
        ticket,
        inBusinessContext(app, session, business.businessCode, ticket, () =>
          consoleRequest<unknown>(app, session, fundsPath(business.businessCode)),
        ),
      );
      rows.push(...readFundRows(answer, business));
    }
    app.store.update((s) => ({ ...s, entities: loadedState(s.entities, rows), status: withoutListBanner(app, s.status) }));
  } catch (failure) {
    const outcome = handleFailure(app, failure, {
      fallback: ENTITIES_FAILED_TEXT,
      classRules: true,
      retry: { kind: "entities", run: () => loadEntities(app) },
    });
    if (outcome.kind === "stale") return;
    if (outcome.kind === "message") {
      const banner: ConsoleStatus = { kind: "error", message: outcome.message, retry: outcome.retry };
      listFailureBanners.set(app, banner);
      // No partial list: the rows shown before this load stay, marked as not
      // current, and so does the open entity with its edits.
      app.store.update((s) => ({
        ...s,
        entities: { ...s.entities, entityRowsCurrent: false },
        status: banner,
      }));
    }
    app.store.update((s) => withEntities(s, { entitiesLoading: false }));
  }
}

export function setEntitySearch(app: ConsoleApp, entitySearch: string): void {
  app.store.update((state) => withEntities(state, { entitySearch }));
}
