// One business context at a time. The service keeps a single business context
// per user, so a context request and the request that needs it must never be
// split by another operation's context request. Every such pair of the console
// (a funds list, an entity read, a save) waits its turn in one queue and runs
// alone; a pair whose load has been overtaken by the time its turn comes gives
// up its place without sending anything.
import type { ConsoleApp } from "./app";
import { STALE_ANSWER, type LoadTicket } from "./loads";
import { consoleRequest } from "./requests";
import type { DesktopAuthSession } from "../session/session";

export function setBusinessContext(app: ConsoleApp, session: DesktopAuthSession, businessCode: string): Promise<unknown> {
  return consoleRequest(app, session, "/api/class/business-context", {
    method: "PUT",
    body: JSON.stringify({ businessCode }),
  });
}

// Runs PUT business-context for `businessCode` and then `request`, after every
// pair queued before it has ended, and before any pair queued after it starts.
export function inBusinessContext<T>(
  app: ConsoleApp,
  session: DesktopAuthSession,
  businessCode: string,
  ticket: LoadTicket,
  request: () => Promise<T>,
): Promise<T> {
  const pair = app.contextQueue.then(async () => {
    if (!ticket.current()) throw STALE_ANSWER;
    await setBusinessContext(app, session, businessCode);
    return request();
  });
  app.contextQueue = pair.then(
    () => undefined,
    () => undefined,
  );
  return pair;
}
