// The entity list load: every selected business that may read funds, one at a
// time in directory order, each behind its business-context request.
import type { ConsoleApp } from "../root/app";
import { selectedBusinesses } from "../root/businessState";
import { inBusinessContext } from "../root/contextQueue";
import { resetEntityState, type EntityRow } from "../root/entityState";
import { handleFailure } from "../root/failures";
import { answerFor, beginLoad } from "../root/loads";
import { consoleRequest } from "../root/requests";
import { sessionInHand, type ConsoleStatus, type RootState } from "../root/state";
import { fundsPath } from "./paths";
import { readFundRows } from "./rows";

export const ENTITIES_FAILED_TEXT = "Failed to load entities.";

function withEntities(state: RootState, change: Partial<RootState["entities"]>): RootState {
  return { ...state, entities: { ...state.entities, ...change } };
}

// The banner the last failed list load of each console set. An empty selection
// removes that banner, and only that one: the same change of the selection
// also comes with an expired Class connection or the end of a session, whose
// own banners must stay.
const listFailureBanners = new WeakMap<ConsoleApp, ConsoleStatus>();

export async function loadEntities(app: ConsoleApp): Promise<void> {
  const ticket = beginLoad(app, "entities");
  const state = app.store.get();
  const session = sessionInHand(state);
  const businesses = selectedBusinesses(state.businesses);

  if (!session || businesses.length === 0) {
    const listBanner = listFailureBanners.get(app);
    app.store.update((s) => ({
      ...s,
      entities: { ...resetEntityState(s.entities), entitiesLoading: false },
      status: s.status.kind === "error" && s.status === listBanner ? { kind: "ready" } : s.status,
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
    app.store.update((s) => ({ ...s, entities: { ...resetEntityState(s.entities), entityRows: rows, entitiesLoading: false } }));
  } catch (failure) {
    const outcome = handleFailure(app, failure, { fallback: ENTITIES_FAILED_TEXT, classRules: true });
    if (outcome.kind === "stale") return;
    if (outcome.kind === "message") {
      const banner: ConsoleStatus = { kind: "error", message: outcome.message };
      listFailureBanners.set(app, banner);
      app.store.update((s) => ({ ...s, entities: resetEntityState(s.entities), status: banner }));
    }
    app.store.update((s) => withEntities(s, { entitiesLoading: false }));
  }
}

export function setEntitySearch(app: ConsoleApp, entitySearch: string): void {
  app.store.update((state) => withEntities(state, { entitySearch }));
}
