import { describe, expect, it } from "vitest";
import { initialRootState, type RootState } from "../root/state";
import { deferred, fakeTransport, json, signedInState, testConsole } from "../testing/fakes";
import { byTestId, click, flush, mountConsole, press, type } from "../testing/render";
import { disconnectedClassConnection, type ClassConnection } from "../root/classState";

const CONNECTED: ClassConnection = { ...disconnectedClassConnection, connected: true };

function withConnection(connection: ClassConnection | null, extra: Partial<RootState> = {}): RootState {
  const state = signedInState();
  return { ...state, class: { ...state.class, connection }, ...extra };
}

const texts = (selector: string) => [...document.querySelectorAll(selector)].map((element) => element.textContent);

describe("Class connection area", () => {
  it.each<[string, ClassConnection | null, boolean, string[], boolean]>([
    ["before the first record: notice and copy only", null, false, [], false],
    ["not connected: the connect panel", { ...disconnectedClassConnection }, true, [], false],
    ["connected by password: status and Disconnect", { ...CONNECTED, classUsername: "ada" }, false, ["Disconnect Class"], true],
    ["connected by OAuth grants: Add another single business too", { ...CONNECTED, isSingleBusinessGrant: true }, false, ["Add another single business", "Disconnect Class"], true],
  ])("%s", async (_name, connection, panel, buttons, connected) => {
    await mountConsole(testConsole({}, withConnection(connection)));
    expect(texts(".class-invite-support")).toEqual(["Connect to the Class integration using your Class administration credentials."]);
    expect(byTestId("connect-panel") !== null).toBe(panel);
    expect(byTestId("class-connected")?.textContent ?? null).toBe(connected ? "Class connected" : null);
    expect(texts(".hero-actions button")).toEqual(buttons);
    expect(byTestId("workspace") !== null).toBe(connected);
  });

  it("shows the reconnect notice as an alert, connected or not", async () => {
    const businesses = {
      ...initialRootState.businesses,
      reconnectRequiredBusinesses: [
        { businessCode: "ALP01", businessName: "Alpha Holdings" },
        { businessCode: "BET02", businessName: "Beta Partners" },
      ],
    };
    await mountConsole(testConsole({}, withConnection({ ...disconnectedClassConnection }, { businesses })));
    const notice = byTestId("reconnect-notice");
    expect(notice?.getAttribute("role")).toBe("alert");
    expect(notice?.textContent).toBe("Reconnect required for 2 business grants: Alpha Holdings (ALP01), Beta Partners (BET02).");
  });

  it("offers the two modes as a tab group that the arrow keys move through", async () => {
    await mountConsole(testConsole({}, withConnection({ ...disconnectedClassConnection })));
    const group = document.querySelector('[role="tablist"]')!;
    expect(group.getAttribute("aria-label")).toBe("Class connection mode");
    expect(byTestId("connect-panel")?.textContent).toContain("Connection mode (toggle)");
    const tabs = () => [...group.querySelectorAll<HTMLElement>('[role="tab"]')];
    const selected = () => tabs().map((tab) => [tab.textContent, tab.getAttribute("aria-selected"), tab.tabIndex]);
    expect(selected()).toEqual([
      ["Single business OAuth", "true", 0],
      ["All businesses (username/password)", "false", -1],
    ]);
    expect(byTestId("connect-panel")?.textContent).toContain("Use Class OAuth redirect to connect one selected business access grant.");
    expect(byTestId("class-oauth-connect")?.textContent).toBe("Connect Class (OAuth)");

    tabs()[0].focus();
    await press(tabs()[0], "ArrowRight");
    expect(selected()).toEqual([
      ["Single business OAuth", "false", -1],
      ["All businesses (username/password)", "true", 0],
    ]);
    expect(document.activeElement).toBe(tabs()[1]);
    expect(document.querySelector('[role="tabpanel"]')?.getAttribute("aria-labelledby")).toBe(tabs()[1].id);
    expect(byTestId("connect-panel")?.textContent).toContain("Connect all accessible businesses with your Class username/password.");

    await press(tabs()[1], "ArrowRight");
    expect(document.activeElement).toBe(tabs()[0]);
    await press(tabs()[0], "ArrowLeft");
    expect(document.activeElement).toBe(tabs()[1]);
    await press(tabs()[1], "Home");
    expect(selected()[0][1]).toBe("true");
    await click(tabs()[1]);
    expect(selected()[1][1]).toBe("true");
  });

  it("password mode: placeholders, autofill hints, a busy button, and an emptied password", async () => {
    const answer = deferred<Response>();
    const transport = fakeTransport({ "POST /api/class/connection/password": () => answer.promise });
    const state = withConnection({ ...disconnectedClassConnection });
    const app = testConsole({ transport }, { ...state, class: { ...state.class, connectMode: "password" } });
    await mountConsole(app);
    const username = byTestId<HTMLInputElement>("class-username")!;
    const password = byTestId<HTMLInputElement>("class-password")!;
    expect([username.placeholder, username.autocomplete, username.type]).toEqual(["Class username", "username", "text"]);
    expect([password.placeholder, password.autocomplete, password.type]).toEqual(["Class password", "current-password", "password"]);
    expect(username.closest("form")).toBeNull();

    await type(username, " ada ");
    await type(password, "wrong");
    await press(password, "Enter");
    expect(transport.calls).toEqual([]);

    await click(byTestId("class-password-connect"));
    const button = byTestId<HTMLButtonElement>("class-password-connect")!;
    expect([button.textContent, button.disabled]).toEqual(["Connecting...", true]);
    answer.resolve(json(422, { error: "Class username or password is incorrect." }));
    await flush();
    expect([button.textContent, button.disabled]).toEqual(["Connect all businesses", false]);
    expect(byTestId("status-banner")?.textContent).toBe("Class username or password is incorrect.");
    expect(byTestId<HTMLInputElement>("class-password")!.value).toBe("");
    expect(byTestId<HTMLInputElement>("class-username")!.value).toBe(" ada ");
  });

  it("Disconnect Class returns to the connect panel", async () => {
    const transport = fakeTransport({ "DELETE /api/class/connection": () => new Response(null, { status: 204 }) });
    await mountConsole(testConsole({ transport }, withConnection(CONNECTED)));
    await click(byTestId("class-disconnect"));
    await flush();
    expect(byTestId("workspace")).toBeNull();
    expect(byTestId("connect-panel")).not.toBeNull();
  });
});
