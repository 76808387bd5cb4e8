import { describe, expect, it } from "vitest";
import type { BusinessRef } from "../root/businessState";
import { disconnectedClassConnection } from "../root/classState";
import { initialRootState, type RootState } from "../root/state";
import { fakeShell, settle, signedInState, testConsole } from "../testing/fakes";
import { CONSOLE_TITLE, MAX_TITLE_CHARACTERS, watchWindowTitle, windowTitle } from "./title";

const business = (businessName: string, businessCode = "ALP01"): BusinessRef => ({ businessCode, businessName });
const long = "Alpha ".repeat(60).trim();

describe("the window title", () => {
  // [case, selected businesses, title]
  it.each<[string, BusinessRef[], string]>([
    ["no business", [], "Orvane Business Console"],
    ["one business", [business("Alpha Holdings")], "Orvane Business Console — Alpha Holdings"],
    ["two businesses", [business("Alpha Holdings"), business("Beta Partners", "BET02")], "Orvane Business Console — 2 businesses"],
    ["six businesses", Array.from({ length: 6 }, (_, i) => business(`B${i}`, `B${i}`)), "Orvane Business Console — 6 businesses"],
    ["right-to-left name", [business("שותפים בע״מ")], "Orvane Business Console — שותפים בע״מ"],
    ["name with line breaks and tabs", [business("Alpha\nHoldings\t Pty\r\nLtd")], "Orvane Business Console — Alpha Holdings Pty Ltd"],
    ["name with C1, DEL and separators", [business("A\u0085B\u007fC\u2028D\u2029E")], "Orvane Business Console — A B C D E"],
    ["name with a lone surrogate", [business("Alpha\ud800Holdings")], "Orvane Business Console — Alpha Holdings"],
    ["blank name: the code", [business("  \n ", "ALP01")], "Orvane Business Console — ALP01"],
    ["blank name and code", [business("", "\t")], "Orvane Business Console"],
  ])("%s", (_case, selected, title) => {
    expect(windowTitle(selected)).toBe(title);
  });

  it("cuts a long name to what the shell takes, ending in an ellipsis", () => {
    const title = windowTitle([business(long)]);
    expect([...title]).toHaveLength(MAX_TITLE_CHARACTERS);
    expect(title.startsWith(`${CONSOLE_TITLE} — Alpha Alpha`)).toBe(true);
    expect(title.endsWith("…")).toBe(true);
    // Counted in characters, as the shell counts: a name of astral characters is cut at a whole one.
    const emoji = windowTitle([business("🏦".repeat(300))]);
    expect([...emoji]).toHaveLength(MAX_TITLE_CHARACTERS);
    expect(emoji.at(-1)).toBe("…");
    expect([...emoji].at(-2)).toBe("🏦");
  });
});

describe("the window title as the console changes", () => {
  const directory = [
    { businessCode: "ALP01", businessName: "Alpha Holdings", permissions: { canReadFunds: true, canUpdateFunds: true } },
    { businessCode: "BET02", businessName: "Beta Partners", permissions: { canReadFunds: true, canUpdateFunds: false } },
  ];
  const connected = (selected: string[]): RootState => {
    const state = signedInState();
    return {
      ...state,
      class: { ...state.class, connection: { ...disconnectedClassConnection, connected: true } },
      businesses: { ...state.businesses, businessDirectory: directory, selectedBusinessCodes: selected },
    };
  };

  it("is given at start and whenever it changes, never twice the same", async () => {
    const shell = fakeShell();
    const app = testConsole({ shell }, initialRootState);
    const stop = watchWindowTitle(app);
    app.store.update(() => connected(["ALP01"]));
    app.store.update((state) => ({ ...state, status: { kind: "ready" } }));
    app.store.update(() => connected(["ALP01", "BET02"]));
    // A code the directory does not hold is no business shown.
    app.store.update(() => connected(["ALP01", "GONE9"]));
    app.store.update(() => initialRootState);
    await settle();
    expect(shell.titles).toEqual([
      "Orvane Business Console",
      "Orvane Business Console — Alpha Holdings",
      "Orvane Business Console — 2 businesses",
      "Orvane Business Console — Alpha Holdings",
      "Orvane Business Console",
    ]);
    expect(document.title).toBe("Orvane Business Console");
    stop();
    app.store.update(() => connected(["BET02"]));
    await settle();
    expect(shell.titles).toHaveLength(5);
  });

  it("keeps the document's title when the shell refuses, and goes on", async () => {
    let refuse = true;
    const titles: string[] = [];
    const shell = fakeShell({
      setWindowTitle: async (title: string) => {
        if (refuse) throw "window.set_title needs a title of 1 to 200 characters without control characters.";
        titles.push(title);
      },
    });
    const app = testConsole({ shell }, connected(["ALP01"]));
    watchWindowTitle(app);
    await settle();
    expect(document.title).toBe("Orvane Business Console — Alpha Holdings");
    refuse = false;
    app.store.update(() => connected(["BET02"]));
    await settle();
    expect(titles).toEqual(["Orvane Business Console — Beta Partners"]);
  });
});
