import { describe, expect, it, vi } from "vitest";
import { signOut } from "../root/sessionEnd";
import { initialRootState } from "../root/state";
import { deferred, fakeUpdater, settle, signedInState, testConsole, updateHandle } from "../testing/fakes";
import { checkForUpdates, checkForUpdatesFromMenu, dismissUpToDateNotice, startAutomaticUpdateCheck } from "./check";
import { installUpdate, restartApp } from "./install";
import type { UpdateHandle } from "../shell/updater";

const FEED_404 = "Could not fetch a valid release JSON from the remote";

describe("checking", () => {
  it("shows 'checking' and asks with the 30-second limit, once per start", async () => {
    const check = deferred<UpdateHandle | null>();
    const updater = fakeUpdater({ check: vi.fn(() => check.promise) });
    const app = testConsole({ updater });
    startAutomaticUpdateCheck(app);
    startAutomaticUpdateCheck(app); // the start-up step run twice
    await settle();
    expect(app.store.get().updates.state).toEqual({ kind: "checking" });
    expect(updater.check).toHaveBeenCalledTimes(1);
    expect(updater.check).toHaveBeenCalledWith(30000);
    check.resolve(null);
    await settle();
    // No newer release: nothing shows after the automatic check.
    expect(app.store.get().updates).toMatchObject({ state: { kind: "up_to_date", installedVersion: "0.2.7" }, showWhenUpToDate: false });
  });

  it.each<[string, boolean, unknown, object]>([
    ["an offer", false, updateHandle("0.2.8"), { kind: "available", update: updateHandle("0.2.8") }],
    ["no newer release, manual", true, null, { kind: "up_to_date", installedVersion: "0.2.7", updateFeedUnavailable: false }],
    ["a 404 feed at start", false, new Error(FEED_404), { kind: "idle" }],
    ["a 404 feed, manual", true, FEED_404, { kind: "up_to_date", installedVersion: "0.2.7", updateFeedUnavailable: true }],
    ["an unreachable feed at start", false, "Cannot reach the update server.", { kind: "idle" }],
    ["an unreachable feed, manual", true, "Cannot reach the update server.", { kind: "error", message: "Cannot reach the update server." }],
    ["a text that only mentions the server", false, "Cannot reach the update server: TLS", { kind: "error", message: "Cannot reach the update server: TLS" }],
    ["no endpoints, manual", true, "Updater does not have any endpoints set.", { kind: "up_to_date", installedVersion: "0.2.7", updateFeedUnavailable: true }],
    ["another failure", false, "Operation timed out after 30000 milliseconds", { kind: "error", message: "Operation timed out after 30000 milliseconds" }],
    ["a failure without text", true, "   ", { kind: "error", message: "Could not check for updates." }],
    ["an error object", true, new Error("certificate problem"), { kind: "error", message: "certificate problem" }],
  ])("%s", async (_name, manual, outcome, state) => {
    const updater = fakeUpdater({
      check: vi.fn(async () => {
        if (outcome === null || (typeof outcome === "object" && "rid" in (outcome as object))) return outcome as UpdateHandle | null;
        throw outcome;
      }),
    });
    const app = testConsole({ updater });
    await checkForUpdates(app, { force: manual, manual });
    expect(app.store.get().updates.state).toEqual(state);
    expect(app.store.get().updates.showWhenUpToDate).toBe(manual);
  });

  it("an unreadable version shows as unknown and does not stop the check", async () => {
    const updater = fakeUpdater({ appVersion: vi.fn(async () => Promise.reject("no app service")) });
    const app = testConsole({ updater });
    await checkForUpdates(app, { force: true, manual: true });
    expect(app.store.get().updates.state).toEqual({ kind: "up_to_date", installedVersion: "unknown", updateFeedUnavailable: false });
  });

  it("the menu closes and forces a manual check after the automatic one", async () => {
    const updater = fakeUpdater();
    const app = testConsole({ updater }, { ...signedInState(), account: { ...initialRootState.account, menuOpen: true } });
    await checkForUpdates(app);
    checkForUpdatesFromMenu(app);
    expect(app.store.get().account.menuOpen).toBe(false);
    await settle();
    expect(updater.check).toHaveBeenCalledTimes(2);
    expect(app.store.get().updates).toMatchObject({ state: { kind: "up_to_date" }, showWhenUpToDate: true });
  });

  it("with two checks in flight the last to end wins, and a replaced offer is released", async () => {
    const first = deferred<UpdateHandle | null>();
    const second = deferred<UpdateHandle | null>();
    const updater = fakeUpdater({ check: vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise) });
    const app = testConsole({ updater });
    const automatic = checkForUpdates(app);
    const manual = checkForUpdates(app, { force: true, manual: true });
    second.resolve(updateHandle("0.2.8", 2));
    await manual;
    expect(app.store.get().updates.state).toMatchObject({ kind: "available", update: { rid: 2 } });
    first.resolve(updateHandle("0.2.9", 1));
    await automatic;
    expect(app.store.get().updates.state).toMatchObject({ kind: "available", update: { rid: 1 } });
    expect(updater.release).toHaveBeenCalledWith(updateHandle("0.2.8", 2));
  });

  it("the up-to-date notice goes after its time, unless the banner changed", () => {
    const app = testConsole({}, { ...initialRootState, updates: { ...initialRootState.updates, showWhenUpToDate: true, state: { kind: "up_to_date", installedVersion: "0.2.7", updateFeedUnavailable: false } } });
    const shown = app.store.get().updates.state;
    dismissUpToDateNotice(app, { kind: "checking" }); // another state: nothing
    expect(app.store.get().updates.state).toBe(shown);
    dismissUpToDateNotice(app, shown);
    expect(app.store.get().updates).toMatchObject({ state: { kind: "idle" }, showWhenUpToDate: false });
  });

  it("the end of a session empties the banner and does not check again", async () => {
    const updater = fakeUpdater({ check: vi.fn(async () => updateHandle("0.2.8")) });
    const app = testConsole({ updater }, signedInState());
    await checkForUpdates(app);
    signOut(app);
    startAutomaticUpdateCheck(app);
    await settle();
    expect(app.store.get().updates).toMatchObject({ state: { kind: "idle" }, showWhenUpToDate: false });
    expect(updater.check).toHaveBeenCalledTimes(1);
  });
});

describe("installing", () => {
  async function offered(updater = fakeUpdater({ check: vi.fn(async () => updateHandle("0.2.8")) })) {
    const app = testConsole({ updater });
    await checkForUpdates(app);
    return { app, updater };
  }

  it("follows the download events, then waits for the installation before offering the restart", async () => {
    const done = deferred<void>();
    let send: (event: import("../shell/updater").DownloadEvent) => void = () => undefined;
    const { app, updater } = await offered(
      fakeUpdater({
        check: vi.fn(async () => updateHandle("0.2.8")),
        downloadAndInstall: vi.fn((_update, onEvent) => {
          send = onEvent;
          return done.promise;
        }),
      }),
    );
    const installing = installUpdate(app);
    const states = () => app.store.get().updates.state;
    expect(states()).toEqual({ kind: "downloading", downloadedBytes: 0, contentLength: null });
    send({ event: "Started", data: { contentLength: 3000 } });
    expect(states()).toEqual({ kind: "downloading", downloadedBytes: 0, contentLength: 3000 });
    send({ event: "Progress", data: { chunkLength: 1000 } });
    send({ event: "Progress", data: { chunkLength: 2000 } });
    expect(states()).toEqual({ kind: "downloading", downloadedBytes: 3000, contentLength: 3000 });
    send({ event: "Finished" });
    // Verified and installed only when the operation completes.
    expect(states().kind).toBe("downloading");
    done.resolve();
    await installing;
    expect(states()).toEqual({ kind: "restart_ready" });
    expect(updater.release).toHaveBeenCalledWith(updateHandle("0.2.8"));
    // Late events of a finished installation change nothing.
    send({ event: "Progress", data: { chunkLength: 5 } });
    expect(states()).toEqual({ kind: "restart_ready" });
  });

  it.each<[string, unknown, number | null]>([
    ["a number", 10, 10],
    ["null", null, null],
    ["text", "10", null],
  ])("a start event with %s as its length", async (_name, contentLength, total) => {
    const { app, updater } = await offered();
    void installUpdate(app);
    updater.events[0]!({ event: "Started", data: { contentLength } } as never);
    expect(app.store.get().updates.state).toEqual({ kind: "downloading", downloadedBytes: 0, contentLength: total });
  });

  it.each<[string, unknown, string]>([
    ["the shell's text", "The signature was created with a different key than the one provided", "The signature was created with a different key than the one provided"],
    ["no text", undefined, "Could not install update."],
  ])("a failure shows %s", async (_name, failure, message) => {
    const { app } = await offered(
      fakeUpdater({ check: vi.fn(async () => updateHandle("0.2.8")), downloadAndInstall: vi.fn(async () => Promise.reject(failure)) }),
    );
    await installUpdate(app);
    expect(app.store.get().updates.state).toEqual({ kind: "error", message });
  });

  it("runs only while an update is offered", async () => {
    const updater = fakeUpdater();
    const app = testConsole({ updater });
    await installUpdate(app);
    expect(updater.downloadAndInstall).not.toHaveBeenCalled();
    expect(app.store.get().updates.state).toEqual({ kind: "idle" });
  });

  // A check that ends after the installation must not hide "Restart app" and
  // offer the installed release again; another release may still be offered.
  it.each<[string, () => Promise<UpdateHandle | null>, string]>([
    ["the same release", async () => updateHandle("0.2.8", 7), "restart_ready"],
    ["nothing newer", async () => null, "restart_ready"],
    ["a feed failure", async () => Promise.reject("Operation timed out after 30000 milliseconds"), "restart_ready"],
    ["a newer release", async () => updateHandle("0.2.9", 8), "available"],
  ])("a check ending after the installation, with %s", async (_name, answer, kind) => {
    const slowCheck = deferred<UpdateHandle | null>();
    const check = vi.fn().mockResolvedValueOnce(updateHandle("0.2.8")).mockReturnValueOnce(slowCheck.promise);
    const updater = fakeUpdater({ check });
    const app = testConsole({ updater });
    await checkForUpdates(app, { force: true, manual: true });
    const late = checkForUpdates(app, { force: true, manual: true }); // still running while installing
    await settle();
    // The second check's "checking" replaced the offer; install from the first offer again.
    app.store.update((s) => ({ ...s, updates: { ...s.updates, state: { kind: "available", update: updateHandle("0.2.8") } } }));
    await installUpdate(app);
    expect(app.store.get().updates.state).toEqual({ kind: "restart_ready" });
    answer().then(slowCheck.resolve, slowCheck.reject);
    await late;
    expect(app.store.get().updates.state.kind).toBe(kind);
    // A later manual check behaves the same way.
    check.mockImplementationOnce(answer);
    await checkForUpdates(app, { force: true, manual: true });
    expect(app.store.get().updates.state.kind).toBe(kind);
  });
});

describe("restarting", () => {
  it("asks the process service; a refusal shows its text or the fallback", async () => {
    const updater = fakeUpdater();
    const app = testConsole({ updater }, { ...initialRootState, updates: { ...initialRootState.updates, state: { kind: "restart_ready" } } });
    void restartApp(app);
    await settle();
    expect(updater.restart).toHaveBeenCalledTimes(1);
    expect(app.store.get().updates.state).toEqual({ kind: "restart_ready" }); // replaced, never answered

    for (const [failure, message] of [
      ["Could not restart the app: Permission denied", "Could not restart the app: Permission denied"],
      [null, "Could not restart the app."],
    ] as const) {
      const refused = testConsole({ updater: fakeUpdater({ restart: vi.fn(async () => Promise.reject(failure)) }) });
      await restartApp(refused);
      expect(refused.store.get().updates.state).toEqual({ kind: "error", message });
    }
  });
});
