// Installing the offered update with its progress, and the restart after it.
import { errorText } from "../api/errors";
import type { ConsoleApp } from "../root/app";
import { updateSlice } from "./check";
import { INSTALL_FAILED_TEXT, RESTART_FAILED_TEXT } from "./texts";
import type { DownloadEvent } from "../shell/updater";

export async function installUpdate(app: ConsoleApp): Promise<void> {
  const current = app.store.get().updates.state;
  if (current.kind !== "available") return;
  const { update } = current;

  // 1.
  let received = 0;
  let total: number | null = null;
  updateSlice(app, (slice) => ({ ...slice, state: { kind: "downloading", downloadedBytes: 0, contentLength: null } }));

  // 2. The counts belong to this installation; its events end when it does.
  let running = true;
  const onEvent = (event: DownloadEvent) => {
    if (!running) return;
    if (event.event === "Started") {
      total = typeof event.data.contentLength === "number" ? event.data.contentLength : null;
      received = 0;
    } else if (event.event === "Progress") {
      received += event.data.chunkLength;
    } else {
      // "Finished" means only that the bytes are in: the signature check and
      // the installation follow, and the banner says "installed" once they are done.
      return;
    }
    updateSlice(app, (slice) => ({ ...slice, state: { kind: "downloading", downloadedBytes: received, contentLength: total } }));
  };

  try {
    await app.deps.updater.downloadAndInstall(update, onEvent);
  } catch (failure) {
    running = false;
    // 4.
    updateSlice(app, (slice) => ({ ...slice, state: { kind: "error", message: errorText(failure, INSTALL_FAILED_TEXT) } }));
    return;
  }
  running = false;
  // 3. Installed: the restart finishes it.
  updateSlice(app, (slice) => ({ ...slice, installedVersion: update.version, state: { kind: "restart_ready" } }));
  void app.deps.updater.release(update).catch(() => undefined);
}

export async function restartApp(app: ConsoleApp): Promise<void> {
  try {
    await app.deps.updater.restart();
  } catch (failure) {
    updateSlice(app, (slice) => ({ ...slice, state: { kind: "error", message: errorText(failure, RESTART_FAILED_TEXT) } }));
  }
}
