// Views read the root state through a selection: a view renders again only
// when what it selected changed, so a keystroke in one area's search renders
// that area and not the whole console.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ConsoleApp } from "./app";
import type { RootState } from "./state";

// The same value, or records whose members are each the same value.
export function shallowEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) return false;
  const aKeys = Object.keys(a);
  const bKeys = Object.keys(b);
  if (aKeys.length !== bKeys.length) return false;
  return aKeys.every(
    (key) => Object.prototype.hasOwnProperty.call(b, key) && Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

// `select` picks from the root state what the view shows: one slice, or a
// record of slices and values (compared member by member).
export function useRootSelection<T>(app: ConsoleApp, select: (state: RootState) => T): T {
  const [selected, setSelected] = useState(() => select(app.store.get()));
  // A render caused by the parent reads the state as it is now.
  const now = select(app.store.get());
  const value = shallowEqual(now, selected) ? selected : now;
  const latest = useRef({ select, selected: value });
  latest.current = { select, selected: value };

  useLayoutEffect(() => {
    const check = () => {
      const next = latest.current.select(app.store.get());
      if (!shallowEqual(next, latest.current.selected)) {
        latest.current.selected = next;
        setSelected(() => next);
      }
    };
    // A change between the first render and this subscription is caught here.
    check();
    return app.store.subscribe(check);
  }, [app]);

  return value;
}
