import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { testConsole } from "../testing/fakes";
import type { ConsoleApp } from "./app";
import type { RootState } from "./state";
import { shallowEqual, useRootSelection } from "./useRootState";

describe("shallowEqual", () => {
  const slice = { a: 1 };
  it.each<[string, unknown, unknown, boolean]>([
    ["the same value", slice, slice, true],
    ["records of the same members", { x: slice, n: 1 }, { x: slice, n: 1 }, true],
    ["a member that is another object of equal content", { x: { a: 1 } }, { x: { a: 1 } }, false],
    ["a member more", { x: 1 }, { x: 1, y: undefined }, false],
    ["NaN is NaN", { n: NaN }, { n: NaN }, true],
    ["lists are compared by identity", [1], [1], false],
    ["null against a record", null, {}, false],
  ])("%s", (_name, a, b, equal) => {
    expect(shallowEqual(a, b)).toBe(equal);
  });
});

describe("useRootSelection", () => {
  let container: HTMLElement | null = null;
  afterEach(() => {
    if (container) render(null, container);
    container?.remove();
    container = null;
  });

  // A view of the entity search that counts its renders.
  function mount(app: ConsoleApp, select: (state: RootState) => unknown) {
    const seen: unknown[] = [];
    function View() {
      seen.push(useRootSelection(app, select));
      return null;
    }
    container = document.createElement("div");
    document.body.append(container);
    act(() => render(<View />, container!));
    return seen;
  }
  const update = (app: ConsoleApp, change: (state: RootState) => RootState) => act(() => app.store.update(change));

  it("renders again only when what it selected changed", () => {
    const app = testConsole();
    const seen = mount(app, (state) => ({ search: state.entities.entitySearch, codes: state.businesses.selectedBusinessCodes }));
    expect(seen).toHaveLength(1);
    update(app, (s) => ({ ...s, businesses: { ...s.businesses, businessSearch: "other area" } }));
    update(app, (s) => ({ ...s, entities: { ...s.entities, entitiesLoading: true } }));
    expect(seen).toHaveLength(1);
    update(app, (s) => ({ ...s, entities: { ...s.entities, entitySearch: "pat" } }));
    expect(seen).toHaveLength(2);
    expect(seen[1]).toMatchObject({ search: "pat" });
  });

  it("a change made before it subscribed is not missed", () => {
    const app = testConsole();
    function Early() {
      const search = useRootSelection(app, (state) => state.entities.entitySearch);
      // A child that changes the state while its parent is still mounting.
      return <Changer search={search} />;
    }
    function Changer({ search }: { search: string }) {
      if (search === "") app.store.update((s) => ({ ...s, entities: { ...s.entities, entitySearch: "typed" } }));
      return <p>{search}</p>;
    }
    container = document.createElement("div");
    document.body.append(container);
    act(() => render(<Early />, container!));
    expect(container.textContent).toBe("typed");
  });
});
