import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { disconnectedClassConnection } from "../root/classState";
import { initialRootState, type RootState } from "../root/state";
import { signedInState, testConsole } from "../testing/fakes";
import { byTestId, click, mountConsole, type } from "../testing/render";
import type { BusinessEntry } from "../root/businessState";

const entry = (businessCode: string, businessName: string, canReadFunds = true, canUpdateFunds = true): BusinessEntry => ({
  businessCode,
  businessName,
  permissions: { canReadFunds, canUpdateFunds },
});

const alpha = entry("ALP01", "Alpha Holdings");
const beta = entry("BET02", "Beta Partners", true, false);
const cascade = entry("CAS03", "Cascade Family Office", false, false);

function workspace(businessDirectory: BusinessEntry[], selectedBusinessCodes: string[] = [], status: RootState["status"] = { kind: "ready" }): RootState {
  const state = signedInState();
  return {
    ...state,
    status,
    class: { ...state.class, connection: { ...disconnectedClassConnection, connected: true } },
    businesses: { ...initialRootState.businesses, businessDirectory, selectedBusinessCodes },
  };
}

// Each item as a person reads it: check mark, name line, access line.
const items = () =>
  [...document.querySelectorAll<HTMLElement>('[data-testid="business-list"] .business-item')].map((item) =>
    [...item.querySelectorAll(".business-check, .business-name, .business-permission")].map((part) => part.textContent).join(" | "),
  );

describe("business selector", () => {
  it.each<[number, string | null]>([
    [0, null],
    [1, "1 business from the service could not be read and is left out."],
    [3, "3 businesses from the service could not be read and are left out."],
  ])("with %i entries left out of the directory says so: %s", async (leftOut, notice) => {
    const state = workspace([alpha]);
    await mountConsole(testConsole({}, { ...state, businesses: { ...state.businesses, directoryLeftOut: leftOut } }));
    expect(byTestId("directory-left-out")?.textContent ?? null).toBe(notice);
    expect(byTestId("business-count")?.textContent).toBe("1");
  });

  it("lists the whole directory with the count, checks and access labels", async () => {
    await mountConsole(testConsole({}, workspace([alpha, beta, cascade], ["BET02"])));
    const selector = byTestId("business-selector")!;
    expect(selector.getAttribute("aria-label")).toBe("Business selector");
    expect(selector.querySelector("h2")?.textContent).toBe("Businesses");
    expect(byTestId("business-count")?.textContent).toBe("3");
    const search = byTestId<HTMLInputElement>("business-search")!;
    expect([search.placeholder, search.getAttribute("aria-label")]).toEqual(["Search name or code", "Search businesses"]);
    expect(items()).toEqual([
      "☐ | All businesses",
      "☐ | Alpha Holdings - ALP01 | Update access",
      "☑ | Beta Partners - BET02 | Read only",
      "☐ | Cascade Family Office - CAS03 | No fund access",
    ]);
    expect(document.querySelector(".business-item.active")?.textContent).toContain("BET02");
  });

  it("an empty directory shows the count 0 and no items", async () => {
    await mountConsole(testConsole({}, workspace([])));
    expect(byTestId("business-count")?.textContent).toBe("0");
    expect(items()).toEqual([]);
  });

  it("filters as the user types; the count and All businesses stay", async () => {
    await mountConsole(testConsole({}, workspace([alpha, beta, cascade])));
    await type(byTestId("business-search"), " OFFICE cas ");
    expect(items()).toEqual(["☐ | All businesses", "☐ | Cascade Family Office - CAS03 | No fund access"]);
    await type(byTestId("business-search"), "nothing like it");
    expect(items()).toEqual(["☐ | All businesses"]);
    expect(byTestId("business-count")?.textContent).toBe("3");

    // All businesses selects also what the search hides.
    await click(byTestId("business-all"));
    await type(byTestId("business-search"), "");
    expect(items()).toEqual([
      "☑ | All businesses",
      "☑ | Alpha Holdings - ALP01 | Update access",
      "☑ | Beta Partners - BET02 | Read only",
      "☑ | Cascade Family Office - CAS03 | No fund access",
    ]);
    expect(byTestId("business-all")?.className).toContain("active");
  });

  it("a toggle removes the error banner", async () => {
    await mountConsole(testConsole({}, workspace([alpha, beta], [], { kind: "error", message: "Something failed." })));
    expect(byTestId("status-banner")?.textContent).toBe("Something failed.");
    await click(document.querySelector('[data-code="BET02"]'));
    expect(byTestId("status-banner")).toBeNull();
    expect(document.querySelector('[data-code="BET02"]')?.getAttribute("aria-pressed")).toBe("true");
  });
});

describe("a directory of thousands", () => {
  const many = Array.from({ length: 2000 }, (_, i) =>
    entry(`B${String(i).padStart(4, "0")}`, `Business ${i}`, i % 10 !== 7, i % 2 === 0),
  );
  const codes = () => [...document.querySelectorAll<HTMLElement>('[data-testid="business-list"] .business-item[data-code]')].map((item) => item.dataset.code);

  async function scrollTo(px: number) {
    const list = byTestId("business-list")!;
    list.scrollTop = px;
    await act(async () => {
      list.dispatchEvent(new Event("scroll"));
    });
  }

  it("lays out only the rows in view, over the height of them all", async () => {
    await mountConsole(testConsole({}, workspace(many)));
    expect(byTestId("business-count")?.textContent).toBe("2000");
    const first = codes();
    expect(first[0]).toBe("B0000");
    expect(first.length).toBeGreaterThan(10);
    expect(first.length).toBeLessThan(60);
    // 2,001 rows (with All businesses) of 3.9rem, less the last gap.
    expect(document.querySelector<HTMLElement>(".business-list-rows")?.style.height).toBe(`${2001 * 3.9 - 0.4}rem`);

    // Scrolled to row 1,000 (16px to the rem): that row and its neighbours are there.
    await scrollTo(1000 * 3.9 * 16);
    const middle = codes();
    expect(middle).toContain("B0999");
    expect(middle).not.toContain("B0000");
    expect(byTestId("business-all")).toBeNull();
    const row = document.querySelector<HTMLElement>('[data-code="B0999"]')!;
    expect(row.style.top).toBe(`${1000 * 3.9}rem`);
  });

  it("a search filters the whole directory, not the rows in view", async () => {
    await mountConsole(testConsole({}, workspace(many)));
    await type(byTestId("business-search"), "business 1999");
    expect(codes()).toEqual(["B1999"]);
  });

  it("keeps the focused row while the list scrolls away from it", async () => {
    await mountConsole(testConsole({}, workspace(many)));
    const item = document.querySelector<HTMLElement>('[data-code="B0003"]')!;
    await act(async () => {
      item.focus();
    });
    await scrollTo(1500 * 3.9 * 16);
    expect(codes()).toContain("B0003");
    expect(document.activeElement).toBe(document.querySelector('[data-code="B0003"]'));
    await click(document.querySelector('[data-code="B1500"]'));
    expect(document.querySelector('[data-code="B1500"]')?.getAttribute("aria-pressed")).toBe("true");
  });

  it("keeps All businesses while it holds the focus", async () => {
    await mountConsole(testConsole({}, workspace(many)));
    await act(async () => {
      byTestId("business-all")!.focus();
    });
    await scrollTo(800 * 3.9 * 16);
    expect(document.activeElement).toBe(byTestId("business-all"));
    await act(async () => {
      byTestId("business-all")!.blur();
    });
    expect(byTestId("business-all")).toBeNull();
  });
});

describe("entity panel heading", () => {
  it.each<[string, string[], string, string | null, boolean, boolean]>([
    ["nothing selected", [], "No businesses selected", null, true, false],
    ["one business", ["BET02"], "Beta Partners", "BET02", false, false],
    ["several businesses", ["BET02", "ALP01"], "Multiple businesses selected", null, false, false],
    ["one business without fund access", ["CAS03"], "Cascade Family Office", "CAS03", false, true],
    ["one without and one with fund access", ["CAS03", "ALP01"], "Multiple businesses selected", null, false, false],
    ["a selected code that is not in the directory", ["ZZZ99"], "No businesses selected", null, true, false],
  ])("%s", async (_name, selected, title, code, hint, noAccess) => {
    await mountConsole(testConsole({}, workspace([alpha, beta, cascade], selected)));
    expect(byTestId("entity-panel-title")?.textContent).toBe(title);
    expect(byTestId("entity-panel-code")?.textContent ?? null).toBe(code);
    expect(byTestId("entity-panel")?.textContent?.includes("Select one, many, or all businesses to load entities. No default business is assumed.")).toBe(hint);
    expect(byTestId("no-fund-access")?.textContent ?? null).toBe(
      noAccess ? "The selected businesses are visible, but your account does not have fund access." : null,
    );
  });
});
