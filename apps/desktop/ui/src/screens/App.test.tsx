import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { DESKTOP_SIGN_IN_EXPIRED_TEXT, INVITE_ACCESS_DENIED_TEXT } from "../api/errors";
import { disconnectedClassConnection } from "../root/classState";
import type { ConsoleApp } from "../root/app";
import { forgetRetries } from "../root/reachability";
import { initialRootState, type RootState } from "../root/state";
import {
  deferred,
  fakeDialogs,
  fakeShell,
  fakeShellSignedIn,
  fakeTransport,
  json,
  session,
  settle,
  signedInState,
  testConsole,
  TOKEN,
} from "../testing/fakes";

let container: HTMLElement | null = null;

afterEach(() => {
  if (container) render(null, container);
  container?.remove();
  container = null;
});

async function mount(app: ConsoleApp): Promise<HTMLElement> {
  container = document.createElement("div");
  document.body.append(container);
  await act(async () => {
    render(<App console={app} />, container!);
  });
  return container;
}

const byTestId = (id: string) => container!.querySelector<HTMLElement>(`[data-testid="${id}"]`);
// The initials the avatar button draws (from an attribute, so they are no part of its name).
const avatarInitials = () =>
  byTestId("account-menu-button")?.querySelector(".account-avatar-initials")?.getAttribute("data-initials") ?? null;

async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => {
    (element as HTMLElement).click();
  });
}

async function key(element: Element, name: string) {
  await act(async () => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true }));
  });
}

// A console that will not find a stored session at start.
function quietConsole(state: RootState = initialRootState, deps: Parameters<typeof testConsole>[0] = {}) {
  return testConsole({ transport: fakeTransport({}), ...deps }, state);
}

const withProfile = (state: RootState): RootState => ({
  ...state,
  account: {
    ...state.account,
    profile: { email: "ada.lovelace@example.com", displayName: null, createdAt: "", lastLoginAt: "", isFirstLogin: false },
  },
});

describe("signed-out screen", () => {
  it("shows the sign-in card, the footer and the document title", async () => {
    await mount(quietConsole());
    expect(document.title).toBe("Orvane Business Console");
    expect(byTestId("signed-out-screen")?.querySelector("h1")?.textContent).toBe("Orvane Business Console");
    expect(byTestId("sign-in-button")?.textContent).toBe("Sign in");
    expect(byTestId("sign-up-button")?.textContent).toBe("Sign up");
    expect(container!.textContent).toContain("The app opens a secure Clerk sign-in session and returns automatically.");
    expect(byTestId("signed-out-notice")).toBeNull();
    expect(byTestId("account-menu-button")).toBeNull();
    expect(byTestId("legal-footer")?.textContent).toBe("Privacy Policy·Terms of Service");
  });

  it.each<[string, Partial<RootState["session"]>, RootState["status"], string | null, string, boolean]>([
    ["an expired sign-in notice", { signedOutNotice: DESKTOP_SIGN_IN_EXPIRED_TEXT }, { kind: "idle" }, DESKTOP_SIGN_IN_EXPIRED_TEXT, "Sign in again", false],
    ["an invite notice", { signedOutNotice: INVITE_ACCESS_DENIED_TEXT }, { kind: "idle" }, INVITE_ACCESS_DENIED_TEXT, "Sign in", true],
    ["a sign-in failure with invite wording", {}, { kind: "error", message: "This app is invite-only." }, INVITE_ACCESS_DENIED_TEXT, "Sign in", true],
    ["a shell failure", {}, { kind: "error", message: "Timed out waiting for sign-in callback." }, "Timed out waiting for sign-in callback.", "Sign in", false],
    ["the notice before the status", { signedOutNotice: "Signed out elsewhere." }, { kind: "error", message: "Other" }, "Signed out elsewhere.", "Sign in", false],
    ["a status that is not an error", {}, { kind: "ready" }, null, "Sign in", false],
  ])("with %s", async (_name, sessionFields, status, message, button, support) => {
    await mount(quietConsole({ ...initialRootState, session: { ...initialRootState.session, ...sessionFields }, status }));
    expect(byTestId("signed-out-notice")?.textContent ?? null).toBe(message);
    expect(byTestId("sign-in-button")?.textContent).toBe(button);
    expect(byTestId("support-contact") !== null).toBe(support);
  });

  it("the support line's address opens an access-request mail through the shell", async () => {
    const shell = fakeShell();
    const state = { ...initialRootState, session: { ...initialRootState.session, signedOutNotice: INVITE_ACCESS_DENIED_TEXT } };
    await mount(quietConsole(state, { shell }));
    expect(byTestId("support-contact")?.textContent).toBe(
      "To request access, email access@web.test with your email and reason for access.",
    );
    await click(byTestId("support-contact")!.querySelector("a"));
    expect(shell.openUrl).toHaveBeenCalledWith("mailto:access@web.test?subject=Orvane%20access%20request");
  });

  it("disables both buttons and reads 'Signing in...' while an attempt runs", async () => {
    const login = deferred<{ code: string }>();
    const shell = fakeShell({ loginWithBrowser: vi.fn(() => login.promise) });
    await mount(quietConsole(initialRootState, { shell }));
    await click(byTestId("sign-up-button"));
    await act(async () => {
      await settle();
    });
    expect(byTestId("sign-in-button")?.textContent).toBe("Signing in...");
    expect((byTestId("sign-in-button") as HTMLButtonElement).disabled).toBe(true);
    expect((byTestId("sign-up-button") as HTMLButtonElement).disabled).toBe(true);
    expect(new URL(vi.mocked(shell.loginWithBrowser).mock.calls[0]![0].signInUrl).searchParams.get("flow")).toBe("sign-up");
    await act(async () => {
      login.reject("Timed out waiting for sign-in callback.");
      await settle();
    });
    expect(byTestId("signed-out-notice")?.textContent).toBe("Timed out waiting for sign-in callback.");
    expect((byTestId("sign-in-button") as HTMLButtonElement).disabled).toBe(false);
  });

  it("offers Cancel, with the keyboard focus, only while it waits for the browser; Cancel goes back at once", async () => {
    const shell = fakeShell({ loginWithBrowser: vi.fn(() => new Promise<{ code: string }>(() => undefined)) });
    await mount(quietConsole(initialRootState, { shell }));
    expect(byTestId("cancel-sign-in")).toBeNull();
    const signIn = byTestId("sign-in-button") as HTMLButtonElement;
    signIn.focus();
    await click(signIn);
    expect(byTestId("cancel-sign-in")?.textContent).toBe("Cancel");
    expect(document.activeElement).toBe(byTestId("cancel-sign-in"));
    await click(byTestId("cancel-sign-in"));
    expect(shell.cancelSignIn).toHaveBeenCalled();
    expect(byTestId("cancel-sign-in")).toBeNull();
    expect([byTestId("sign-in-button")?.textContent, (byTestId("sign-in-button") as HTMLButtonElement).disabled]).toEqual(["Sign in", false]);
    expect(byTestId("signed-out-notice")).toBeNull();
  });
});

describe("environment panel", () => {
  it("toggles from its button and closes on a press outside", async () => {
    await mount(quietConsole());
    const button = byTestId("environment-button")!;
    expect(button.getAttribute("aria-label")).toBe("Environment and data sources");
    expect(button.getAttribute("title")).toBe("Environment and data sources");
    expect(button.getAttribute("aria-expanded")).toBe("false");

    await click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    const rows = [...byTestId("environment-panel")!.querySelectorAll(".environment-row")].map((row) => [
      row.querySelector("dt")!.textContent,
      row.querySelector("dd")!.textContent,
    ]);
    expect(rows).toEqual([
      ["Account", "Signed out"],
      ["Class", "Not used"],
      ["Class OAuth", "Not used"],
      ["API", "https://api.test"],
      ["Postgres", "via https://api.test"],
      ["Redis", "via https://api.test"],
    ]);

    await act(async () => {
      byTestId("environment-panel")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(byTestId("environment-panel")).not.toBeNull();
    await act(async () => {
      document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(byTestId("environment-panel")).toBeNull();

    await click(button);
    await key(document.body, "Escape");
    expect(byTestId("environment-panel")).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});

describe("signed-in screen", () => {
  it("starts from a stored session: signed-out first, then signed in with the e-mail in the menu", async () => {
    const shell = fakeShellSignedIn();
    const transport = fakeTransport({
      "GET /me": () => json(200, { email: "ada@example.com", displayName: "Ada Lovelace" }),
      "GET /api/class/connection": () => json(200, { ...disconnectedClassConnection, connected: true }),
      "GET /api/class/businesses": () => json(200, { businesses: [], reconnectRequiredBusinesses: [] }),
    });
    const app = testConsole({ shell, transport });
    const mounted = await mount(app);
    await act(async () => {
      await settle();
    });
    expect(byTestId("signed-in-screen")).not.toBeNull();
    expect(byTestId("workspace")).not.toBeNull();
    expect(avatarInitials()).toBe("AL");

    await click(byTestId("account-menu-button"));
    expect(byTestId("account-menu-email")?.textContent).toBe("ada@example.com");
    expect(mounted.innerHTML).not.toContain(TOKEN);
  });

  it.each<[string, RootState["status"], string[], string | null]>([
    ["an error", { kind: "error", message: "Class is down" }, [], "Class is down"],
    ["the entity-access text with no business selected", { kind: "error", message: "Entity is inaccessible in the selected business" }, [], null],
    ["the entity-access text with a business selected", { kind: "error", message: "Entity is inaccessible in the selected business" }, ["A"], "Entity is inaccessible in the selected business"],
    ["a ready status", { kind: "ready" }, [], null],
  ])("status banner with %s", async (_name, status, selected, shown) => {
    const state = signedInState();
    await mount(quietConsole({ ...state, status, businesses: { ...state.businesses, selectedBusinessCodes: selected } }));
    expect(byTestId("status-banner")?.textContent ?? null).toBe(shown);
  });

  it("a start while the service cannot be reached: our words and Retry; Retry brings the console back", async () => {
    let down = true;
    const answers: Record<string, unknown> = {
      "GET /me": { email: "ada@example.com" },
      "GET /api/class/connection": { ...disconnectedClassConnection, connected: true },
      "GET /api/class/businesses": { businesses: [], reconnectRequiredBusinesses: [] },
    };
    const transport = async (url: string, init: RequestInit) => {
      if (down) throw new TypeError("Load failed");
      return json(200, answers[`${init.method ?? "GET"} ${new URL(url).pathname}`]);
    };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const app = testConsole({ shell: fakeShellSignedIn(), transport });
    await mount(app);
    await act(async () => {
      await settle();
    });
    expect(byTestId("status-banner")?.textContent).toBe("Cannot reach the Orvane service. Check your connection.");
    expect(container!.textContent).not.toContain("Load failed");
    down = false;
    await click(byTestId("status-banner-retry"));
    await act(async () => {
      await settle();
    });
    expect(byTestId("status-banner")).toBeNull();
    expect(byTestId("workspace")).not.toBeNull();
    forgetRetries(app);
    warn.mockRestore();
  });

  it("shows the workspace only while Class is connected", async () => {
    const state = signedInState();
    await mount(quietConsole({ ...state, class: { ...state.class, connection: { ...disconnectedClassConnection } } }));
    expect(byTestId("workspace")).toBeNull();
    expect(byTestId("signed-in-screen")?.className).toContain("app-shell-connect");
  });
});

describe("account menu", () => {
  it("opens and closes from the keyboard and lists its items in order", async () => {
    await mount(quietConsole(withProfile(signedInState())));
    const button = byTestId("account-menu-button")!;
    expect(button.tagName).toBe("BUTTON");
    expect(button.getAttribute("aria-label")).toBe("Account menu");
    expect(avatarInitials()).toBe("AL");
    expect(button.textContent).toBe("");

    await click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    const menu = byTestId("account-menu")!;
    const items = [...menu.querySelectorAll("button")];
    expect([byTestId("account-menu-email")!.textContent, ...items.map((item) => item.textContent)]).toEqual([
      "ada.lovelace@example.com",
      "Manage account",
      "Delete Orvane account/data",
      "Check for updates",
      "Keyboard shortcuts",
      "Sign out",
    ]);
    expect(document.activeElement).toBe(items[0]);

    await key(menu, "ArrowDown");
    expect(document.activeElement).toBe(items[1]);
    await key(menu, "ArrowUp");
    await key(menu, "ArrowUp");
    expect(document.activeElement).toBe(items.at(-1));

    // Escape closes it, from wherever the focus is in it, and gives the focus back to its button.
    await key(document.activeElement!, "Escape");
    expect(byTestId("account-menu")).toBeNull();
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(document.activeElement).toBe(button);
    // Closed, Escape does nothing more.
    await key(button, "Escape");
    expect(byTestId("account-menu")).toBeNull();
  });

  it("lists the keyboard shortcuts in a dialog, which gives the focus back to the menu's button when it closes", async () => {
    await mount(quietConsole(signedInState()));
    const button = byTestId("account-menu-button")!;
    await click(button);
    await click(byTestId("show-shortcuts"));
    expect(byTestId("account-menu")).toBeNull();
    const dialog = byTestId("shortcuts-dialog")!;
    expect(dialog.tagName).toBe("DIALOG");
    expect(dialog.getAttribute("aria-labelledby")).toBe("shortcuts-title");
    expect(dialog.querySelector("#shortcuts-title")?.textContent).toBe("Keyboard shortcuts");
    const rows = [...dialog.querySelectorAll("tr")].map((row) => [
      [...row.querySelectorAll("kbd")].map((kbd) => kbd.textContent).join(" "),
      row.querySelector("td")?.textContent,
    ]);
    expect(rows).toEqual([
      ["Ctrl+F", "Search entities (businesses when none is selected)"],
      ["Ctrl+R F5", "Reload the data shown"],
      ["Ctrl+Plus Ctrl+Minus", "Zoom in or out"],
      ["Ctrl+0", "Actual size"],
      ["Escape", "Close a menu or dialog"],
      ["Ctrl+W", "Close the window"],
      ["Ctrl+Q", "Quit"],
    ]);
    await click(byTestId("shortcuts-close"));
    expect(byTestId("shortcuts-dialog")).toBeNull();
    expect(document.activeElement).toBe(button);

    // Closed by the platform (Escape on a modal dialog) the same way.
    await click(button);
    await click(byTestId("show-shortcuts"));
    await act(async () => {
      byTestId("shortcuts-dialog")!.dispatchEvent(new Event("close"));
    });
    expect(byTestId("shortcuts-dialog")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("stays open on a click elsewhere and closes when its button is pressed again", async () => {
    await mount(quietConsole(signedInState()));
    await click(byTestId("account-menu-button"));
    await click(container!.querySelector("h1"));
    expect(byTestId("account-menu")).not.toBeNull();
    await click(byTestId("account-menu-button"));
    expect(byTestId("account-menu")).toBeNull();
  });

  it.each(["manage-account", "check-for-updates"])("%s closes the menu and gives the focus back to its button", async (item) => {
    await mount(quietConsole(signedInState()));
    await click(byTestId("account-menu-button"));
    byTestId(item)!.focus();
    await click(byTestId(item));
    expect(byTestId("account-menu")).toBeNull();
    expect(byTestId("signed-in-screen")).not.toBeNull();
    expect(document.activeElement).toBe(byTestId("account-menu-button"));
  });

  it("leaves the focus where the user put it when the menu closes from its button", async () => {
    await mount(quietConsole(signedInState()));
    const button = byTestId("account-menu-button")!;
    await click(button);
    const footerLink = byTestId("privacy-link")!;
    footerLink.focus();
    await click(button);
    expect(byTestId("account-menu")).toBeNull();
    expect(document.activeElement).toBe(footerLink);
  });

  it("shows the session's picture without a referrer, or the letter O without a profile", async () => {
    await mount(quietConsole(signedInState(session({ avatarUrl: "https://img.test/a.png" }))));
    const image = byTestId("account-menu-button")!.querySelector("img")!;
    expect(image.getAttribute("src")).toBe("https://img.test/a.png");
    expect(image.getAttribute("alt")).toBe("");
    expect(image.getAttribute("referrerpolicy")).toBe("no-referrer");
    render(null, container!);

    await mount(quietConsole(signedInState()));
    expect(avatarInitials()).toBe("O");
  });

  it("falls back to the initials for good when the picture fails to load, even before effects run", async () => {
    // A blocked image can fail during the first render's commit, before any
    // effect has run: render without flushing, fail the image, then flush.
    container = document.createElement("div");
    document.body.append(container);
    await act(async () => {
      render(
        <App console={quietConsole(signedInState(session({ avatarUrl: "http://127.0.0.1:8787/avatars/a.svg" })))} />,
        container!,
      );
      byTestId("account-menu-button")!.querySelector("img")!.dispatchEvent(new Event("error"));
    });
    const button = byTestId("account-menu-button")!;
    expect(button.querySelector("img")).toBeNull();
    expect(avatarInitials()).toBe("O");
  });

  it("reads 'Deleting…' and is disabled while a deletion runs", async () => {
    const state = signedInState();
    await mount(quietConsole({ ...state, account: { ...state.account, deletionRunning: true } }));
    await click(byTestId("account-menu-button"));
    const item = byTestId("delete-account") as HTMLButtonElement;
    expect(item.textContent).toBe("Deleting Orvane account/data…");
    expect(item.disabled).toBe(true);
  });

  it("Sign out returns to the signed-out screen and opens the web sign-out page", async () => {
    const shell = fakeShell();
    await mount(quietConsole(withProfile(signedInState()), { shell }));
    await click(byTestId("account-menu-button"));
    await click(byTestId("sign-out"));
    expect(byTestId("signed-out-screen")).not.toBeNull();
    expect(byTestId("signed-out-notice")).toBeNull();
    expect(shell.openUrl).toHaveBeenCalledWith("https://web.test/desktop-signout");
  });
});

describe("account deletion", () => {
  it("the item reads 'Deleting…' and is disabled while the request runs, and is usable again after", async () => {
    const answer = deferred<Response>();
    const dialogs = fakeDialogs(() => true);
    const transport = fakeTransport({ "DELETE /me": () => answer.promise });
    await mount(quietConsole(signedInState(), { dialogs, transport }));
    await click(byTestId("account-menu-button"));
    await click(byTestId("delete-account"));
    await act(async () => {
      await settle();
    });
    expect(byTestId("account-menu")).toBeNull();

    await click(byTestId("account-menu-button"));
    const item = byTestId("delete-account") as HTMLButtonElement;
    expect(item.textContent).toBe("Deleting Orvane account/data…");
    expect(item.disabled).toBe(true);
    await click(item);
    expect(dialogs.asked).toHaveLength(1);
    expect(transport.calls).toHaveLength(1);

    await act(async () => {
      answer.resolve(json(403, { error: "Recent sign-in is required to delete this account." }));
      await settle();
    });
    expect(byTestId("status-banner")?.textContent).toBe("Recent sign-in is required to delete this account.");
    expect(byTestId("delete-account")?.textContent).toBe("Delete Orvane account/data");
    expect((byTestId("delete-account") as HTMLButtonElement).disabled).toBe(false);
  });

  it("a deleted account leaves the signed-out screen with the notice and 'Sign in'", async () => {
    const dialogs = fakeDialogs(() => true);
    const transport = fakeTransport({ "DELETE /me": () => new Response(null, { status: 204 }) });
    await mount(quietConsole(withProfile(signedInState()), { dialogs, transport }));
    await click(byTestId("account-menu-button"));
    await click(byTestId("delete-account"));
    await act(async () => {
      await settle();
    });
    expect(byTestId("signed-out-notice")?.textContent).toBe(
      "Your Orvane account and data were deleted. Your Clerk login was kept — you can delete it later from Manage account if needed.",
    );
    expect(byTestId("sign-in-button")?.textContent).toBe("Sign in");
    expect(byTestId("support-contact")).toBeNull();
  });
});

describe("legal footer", () => {
  it.each([
    ["opens through the shell", false, []],
    ["falls back to a new window when the shell refuses", true, ["https://web.test/privacy"]],
  ])("%s", async (_name, refuses, windows) => {
    const shell = fakeShell(refuses ? { openUrl: vi.fn(async () => Promise.reject("Only secure web links can be opened from the app.")) } : {});
    const openWindow = vi.fn();
    await mount(quietConsole(initialRootState, { shell, openWindow }));
    await click(byTestId("privacy-link"));
    await act(async () => {
      await settle();
    });
    expect(shell.openUrl).toHaveBeenCalledWith("https://web.test/privacy");
    expect(openWindow.mock.calls.map((call) => call[0])).toEqual(windows);
  });
});
