// The business context. The service keeps one business context per user, and
// a funds list, an entity read or a save holds only for the business of the
// context request sent just before it: every such pair of the console (context,
// then request) goes through this queue, so that a pair is never split by a
// context request for another business.
//
// Pairs for the business whose pairs are running run side by side; a pair for
// another business waits until every running pair has ended (each request has
// its time limit, so a stalled one is abandoned after it). A waiting pair whose
// load has been overtaken is dropped without sending anything, and the queue is
// emptied when the session ends.
import type { DesktopAuthSession } from "../session/session";
import type { ConsoleApp } from "./app";
import { STALE_ANSWER, type LoadTicket } from "./loads";
import { consoleRequest } from "./requests";

interface Pair {
  businessCode: string;
  ticket: LoadTicket;
  start(): void;
  drop(): void;
}

interface ContextQueue {
  // The business of the pairs running now, and how many run.
  business: string | null;
  running: number;
  waiting: Pair[];
}

// Each console's queue.
const queues = new WeakMap<ConsoleApp, ContextQueue>();

function queueOf(app: ConsoleApp): ContextQueue {
  let queue = queues.get(app);
  if (!queue) {
    queue = { business: null, running: 0, waiting: [] };
    queues.set(app, queue);
  }
  return queue;
}

export function setBusinessContext(app: ConsoleApp, session: DesktopAuthSession, businessCode: string): Promise<unknown> {
  return consoleRequest(app, session, "/api/class/business-context", {
    method: "PUT",
    body: JSON.stringify({ businessCode }),
  });
}

// Drops the waiting pairs whose loads have been overtaken.
function dropOvertaken(queue: ContextQueue): void {
  queue.waiting = queue.waiting.filter((pair) => {
    if (pair.ticket.current()) return true;
    pair.drop();
    return false;
  });
}

// Starts waiting pairs while the queue allows: when nothing runs, the first
// waiting pair's business becomes the running one, and every pair of that
// business at the head of the line starts with it.
function advance(queue: ContextQueue): void {
  dropOvertaken(queue);
  while (queue.waiting.length > 0) {
    const next = queue.waiting[0];
    if (queue.running > 0 && next.businessCode !== queue.business) return;
    queue.waiting.shift();
    queue.business = next.businessCode;
    queue.running += 1;
    next.start();
  }
}

// Runs PUT business-context for `businessCode` and then `request`, as a pair
// the queue lets through (see above). The load that owns `ticket` gets
// STALE_ANSWER when it has been overtaken before its pair starts, or between
// the two requests.
export function inBusinessContext<T>(
  app: ConsoleApp,
  session: DesktopAuthSession,
  businessCode: string,
  ticket: LoadTicket,
  request: () => Promise<T>,
): Promise<T> {
  const queue = queueOf(app);
  return new Promise<T>((resolve, reject) => {
    const pair: Pair = {
      businessCode,
      ticket,
      drop: () => reject(STALE_ANSWER),
      start: () => {
        (async () => {
          await setBusinessContext(app, session, businessCode);
          if (!ticket.current()) throw STALE_ANSWER;
          return request();
        })()
          .then(resolve, reject)
          .finally(() => {
            // A queue emptied at the end of a session has let this pair go.
            if (queues.get(app) !== queue) return;
            queue.running -= 1;
            if (queue.running === 0) queue.business = null;
            advance(queue);
          });
      },
    };
    queue.waiting.push(pair);
    advance(queue);
  });
}

// The end of a session: every waiting pair is dropped, and the pairs still
// running no longer hold anything up.
export function clearContextQueue(app: ConsoleApp): void {
  const queue = queues.get(app);
  queues.delete(app);
  for (const pair of queue?.waiting.splice(0) ?? []) pair.drop();
}
