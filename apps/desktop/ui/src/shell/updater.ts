// The shell's update and process services, as the console uses them. Every
// method fails with the shell's message text.
import { openChannel, shellOperation } from "./invoke";

// The pending update the shell offers: `rid` names it inside the running app.
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface Updater {
  appVersion(): Promise<string>;
  // The offered update, or null when no newer release exists.
  check(timeoutMs: number): Promise<UpdateHandle | null>;
  // Resolves once the update is installed; events arrive in order meanwhile.
  downloadAndInstall(update: UpdateHandle, onEvent: (event: DownloadEvent) => void): Promise<void>;
  release(update: UpdateHandle): Promise<void>;
  // Replaces the running app with a new start; resolves only if it does not.
  restart(): Promise<void>;
}

export const desktopUpdater: Updater = {
  appVersion: () => shellOperation("app.version", {}),
  check: async (timeout) => (await shellOperation("updater.check", { timeout })) as UpdateHandle | null,
  downloadAndInstall: async (update, onEvent) => {
    const channel = openChannel((message) => onEvent(message as DownloadEvent));
    try {
      await shellOperation("updater.download_and_install", { rid: update.rid, onEvent: channel.id });
    } finally {
      channel.close();
    }
  },
  release: async (update) => {
    await shellOperation("resources.close", { rid: update.rid });
  },
  restart: async () => {
    await shellOperation("process.restart", {});
  },
};
