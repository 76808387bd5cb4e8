// Components render the root state and re-render when it changes.
import { useEffect, useState } from "preact/hooks";
import type { ConsoleApp } from "./app";
import type { RootState } from "./state";

export function useRootState(app: ConsoleApp): RootState {
  const [state, setState] = useState(app.store.get());
  useEffect(() => {
    setState(app.store.get());
    return app.store.subscribe(() => setState(app.store.get()));
  }, [app]);
  return state;
}
