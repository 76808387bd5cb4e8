import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "../screens/App";
import type { ConsoleApp } from "../root/app";
import { initialRootState, type RootState } from "../root/state";
import { deferred, fakeUpdater, settle, testConsole, updateHandle } from "../testing/fakes";
import type { UpdateState } from "../root/updateState";
import type { UpdateHandle } from "../shell/updater";

let container: HTMLElement | null = null;

afterEach(() => {
  if (container) render(null, container);
  container?.remove();
  container = null;
  vi.useRealTimers();
});

async function mount(app: ConsoleApp) {
  container = document.createElement("div");
  document.body.append(container);
  await act(async () => {
    render(<App console={app} />, container!);
  });
}

const byTestId = (id: string) => container!.querySelector<HTMLElement>(`[data-testid="${id}"]`);

function withBanner(state: UpdateState, showWhenUpToDate = false): RootState {
  // The automatic check has been made, so mounting does not start another.
  return { ...initialRootState, updates: { ...initialRootState.updates, state, showWhenUpToDate, checkMade: true } };
}

describe("the update banner", () => {
  it.each<[string, UpdateState, boolean, string | null, string | null, string | null]>([
    ["idle", { kind: "idle" }, false, null, null, null],
    ["checking", { kind: "checking" }, false, "Checking for desktop app updates...", null, "status"],
    ["available", { kind: "available", update: updateHandle("0.2.8") }, false, "Update availableVersion 0.2.8 is ready to install.Install update", "Install update", "status"],
    ["up to date, automatic", { kind: "up_to_date", installedVersion: "0.2.7", updateFeedUnavailable: false }, false, null, null, null],
    ["up to date, manual", { kind: "up_to_date", installedVersion: "0.2.7", updateFeedUnavailable: false }, true, "You are on the latest desktop version (v0.2.7).", null, "status"],
    ["feed unavailable, manual", { kind: "up_to_date", installedVersion: "0.2.7", updateFeedUnavailable: true }, true, "You are on desktop version v0.2.7. The update feed is unavailable, so we could not confirm whether a newer release exists.", null, "status"],
    ["restart ready", { kind: "restart_ready" }, false, "Update installedRestart the app to finish applying it.Restart app", "Restart app", "status"],
    ["error", { kind: "error", message: "The signature verification failed" }, false, "The signature verification failed", null, "alert"],
  ])("%s", async (_name, state, flag, text, button, role) => {
    await mount(testConsole({}, withBanner(state, flag)));
    const notice = byTestId("update-notice");
    expect(notice?.textContent ?? null).toBe(text);
    expect(notice?.querySelector("button")?.textContent ?? null).toBe(button);
    expect(notice?.getAttribute("role") ?? null).toBe(role);
    if (state.kind === "error") expect(notice?.classList.contains("update-notice-error")).toBe(true);
  });

  it("shows the progress as a line and a bar with the same text for assistive technology", async () => {
    await mount(testConsole({}, withBanner({ kind: "downloading", downloadedBytes: 1536, contentLength: 3072 })));
    expect(byTestId("update-progress-line")?.textContent).toBe("Downloading update: 1.5 KB of 3.0 KB (50%)");
    const bar = byTestId("update-progress")!;
    expect(bar.getAttribute("role")).toBe("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe("50");
    expect(bar.getAttribute("aria-valuetext")).toBe("Downloading update: 1.5 KB of 3.0 KB (50%)");
    expect((bar.firstElementChild as HTMLElement).style.width).toBe("50%");
  });

  it("without a total the bar has no value and the line no percentage", async () => {
    await mount(testConsole({}, withBanner({ kind: "downloading", downloadedBytes: 1023, contentLength: null })));
    expect(byTestId("update-progress-line")?.textContent).toBe("Downloading update: 1023 B");
    expect(byTestId("update-progress")?.hasAttribute("aria-valuenow")).toBe(false);
    expect(byTestId("update-progress")?.classList.contains("update-progress-indeterminate")).toBe(true);
  });

  it("a first start with no newer release shows 'checking', then nothing", async () => {
    const check = deferred<UpdateHandle | null>();
    await mount(testConsole({ updater: fakeUpdater({ check: vi.fn(() => check.promise) }) }));
    expect(byTestId("update-notice")?.textContent).toBe("Checking for desktop app updates...");
    await act(async () => {
      check.resolve(null);
      await settle();
    });
    expect(byTestId("update-banner-region")).toBeNull();
  });

  it("the up-to-date notice shows for five seconds, then the banner empties", async () => {
    vi.useFakeTimers();
    const app = testConsole({}, withBanner({ kind: "up_to_date", installedVersion: "0.2.7", updateFeedUnavailable: true }, true));
    await mount(app);
    expect(byTestId("update-notice")).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(4900);
    });
    expect(byTestId("update-notice")).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(200);
    });
    expect(byTestId("update-banner-region")).toBeNull();
    expect(app.store.get().updates).toMatchObject({ state: { kind: "idle" }, showWhenUpToDate: false });
  });

  it("a change of the banner drops the notice's timer", async () => {
    vi.useFakeTimers();
    const app = testConsole({}, withBanner({ kind: "up_to_date", installedVersion: "0.2.7", updateFeedUnavailable: false }, true));
    await mount(app);
    await act(async () => {
      vi.advanceTimersByTime(3000);
      app.store.update((s) => ({ ...s, updates: { ...s.updates, state: { kind: "error", message: "Later failure" } } }));
    });
    await act(async () => {
      vi.advanceTimersByTime(10000);
    });
    expect(byTestId("update-notice")?.textContent).toBe("Later failure");
  });

  it("'Install update' and 'Restart app' reach the shell", async () => {
    const updater = fakeUpdater();
    const app = testConsole({ updater }, withBanner({ kind: "available", update: updateHandle("0.2.8") }));
    await mount(app);
    await act(async () => {
      byTestId("install-update")!.click();
      await settle();
    });
    expect(updater.downloadAndInstall).toHaveBeenCalledWith(updateHandle("0.2.8"), expect.any(Function));
    expect(byTestId("restart-app")?.textContent).toBe("Restart app");
    await act(async () => {
      byTestId("restart-app")!.click();
      await settle();
    });
    expect(updater.restart).toHaveBeenCalledTimes(1);
  });
});
