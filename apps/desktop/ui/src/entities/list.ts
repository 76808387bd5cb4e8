// The entity list load: every selected business that may read funds, one at a
// time in directory order, each behind its business-context request.
import type { ConsoleApp } from "../root/app";
import { selectedBusinesses } from "../root/businessState";
import { inBusinessContext } from "../root/contextQueue";
import { resetEntityState, type EntitiesSlice, type EntityRow } from "../root/entityState";
import { handleFailure } from "../root/failures";
import { answerFor, beginLoad } from "../root/loads";
import { forgetRetry } from "../root/reachability";
import { consoleRequest } from "../root/requests";
import { sessionInHand, type ConsoleStatus, type RootState } from "../root/state";
import { fundsPath } from "./paths";
import { entityKey, readFundRows } from "./rows";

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

// The rows of a load that succeeded. No entity is selected after a load, but
// one opened from rows that were not current (a failed load kept them) stays
// open with its edits when the new rows still list it: a load that ran again
// after a failure does not take the work in hand away.
function loadedState(slice: EntitiesSlice, rows: EntityRow[]): EntitiesSlice {
  const open = slice.selectedEntity;
  const stillListed = open !== null && !slice.entityRowsCurrent && rows.some((row) => entityKey(row) === entityKey(open));
  const kept = stillListed ? slice : resetEntityState(slice);
  return { ...kept, entityRows: rows, entityRowsCurrent: true, entitiesLoading: false };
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
      // No partial list: the rows shown before this load stay, marked as not current.
      app.store.update((s) => ({
        ...s,
        entities: { ...resetEntityState(s.entities), entityRows: s.entities.entityRows, entityRowsCurrent: false },
        status: banner,
      }));
    }
    app.store.update((s) => withEntities(s, { entitiesLoading: false }));
  }
}

export function setEntitySearch(app: ConsoleApp, entitySearch: string): void {
  app.store.update((state) => withEntities(state, { entitySearch }));
}
