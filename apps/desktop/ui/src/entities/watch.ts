// What starts the entity loads: the list loads again whenever the session, the
// business directory or the selection is replaced (a new list counts even with
// the same content), and the details load whenever the selected entity or the
// session is replaced.
import type { ConsoleApp } from "../root/app";
import { sessionInHand } from "../root/state";
import { loadEntityDetails } from "./details";
import { loadEntities } from "./list";

export function watchEntities(app: ConsoleApp): () => void {
  const seen = () => {
    const state = app.store.get();
    return {
      session: sessionInHand(state),
      directory: state.businesses.businessDirectory,
      selection: state.businesses.selectedBusinessCodes,
      entity: state.entities.selectedEntity,
    };
  };
  let last = seen();
  return app.store.subscribe(() => {
    const now = seen();
    const listChanged = now.session !== last.session || now.directory !== last.directory || now.selection !== last.selection;
    const detailsChanged = now.session !== last.session || now.entity !== last.entity;
    last = now;
    if (listChanged) void loadEntities(app);
    if (detailsChanged) void loadEntityDetails(app);
  });
}
