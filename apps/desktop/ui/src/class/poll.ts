// Following an OAuth connect: the console learns that the user finished on
// Class's page only by asking the service, every two seconds for two minutes.
import type { ConsoleApp } from "../root/app";
import { refreshBusinessDirectory, type BusinessEntry } from "../root/businessState";
import { loadDesktopData } from "../root/desktopData";
import { handleFailure } from "../root/failures";
import { answerFor, beginSessionTask } from "../root/loads";
import { requestBusinessDirectory, requestClassConnection } from "../root/requests";
import type { DesktopAuthSession } from "../session/session";

export const classPollIntervalMs = 2000;
export const classPollLimitMs = 120000;

// The session task kind of the polls; a disconnect stops them all.
export const CLASS_POLL_TASK = "classPoll";

// Whether the directory differs from the codes known before; order does not count.
export function directoryChanged(knownCodes: readonly string[], businesses: readonly BusinessEntry[]): boolean {
  if (businesses.length !== knownCodes.length) return true;
  const known = new Set(knownCodes);
  return businesses.some((entry) => !known.has(entry.businessCode));
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Runs detached from the action that started it and keeps the session it was
// started with; it ends without a word once that session is over or Class has
// been disconnected. The limit is tested before each wait, so a check whose
// wait begins just before the limit is still made after it.
export async function pollClassConnection(
  app: ConsoleApp,
  session: DesktopAuthSession,
  knownCodes: readonly string[],
): Promise<void> {
  const ticket = beginSessionTask(app, CLASS_POLL_TASK);
  const limit = app.deps.now() + classPollLimitMs;
  while (app.deps.now() < limit) {
    await wait(classPollIntervalMs);
    if (!ticket.current()) return;
    try {
      const connection = await answerFor(ticket, requestClassConnection(app, session));
      app.store.update((state) => ({ ...state, class: { ...state.class, connection } }));
      if (connection?.connected !== true) continue;

      const directory = await answerFor(ticket, requestBusinessDirectory(app, session));
      app.store.update((state) => ({
        ...state,
        businesses: refreshBusinessDirectory(state.businesses, directory, true),
        status: { kind: "ready" },
      }));
      if (directoryChanged(knownCodes, directory.businesses)) return;
    } catch (failure) {
      // Only the session rules end the poll; any other failed check (a busy
      // service, an answer the console cannot use) is passed over in silence.
      if (handleFailure(app, failure, { fallback: "" }).kind !== "message") return;
    }
  }
  if (ticket.current()) await loadDesktopData(app, session);
}
