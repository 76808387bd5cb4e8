// Newest wins: a load takes a ticket when it starts, and every answer it awaits
// passes through `answerFor`. An answer (or failure) that arrives after its
// session ended, after another session began, or after a newer load of the same
// kind started is turned into STALE_ANSWER, which the load's catch drops.
// This is the one place stale answers are recognised.
import type { ConsoleApp } from "./app";

export interface LoadTicket {
  current(): boolean;
}

export const STALE_ANSWER: unique symbol = Symbol("stale answer");

export function beginLoad(app: ConsoleApp, kind: string): LoadTicket {
  const generation = app.store.get().session.generation;
  const sequence = (app.latestLoads.get(kind) ?? 0) + 1;
  app.latestLoads.set(kind, sequence);
  return {
    current: () => app.store.get().session.generation === generation && app.latestLoads.get(kind) === sequence,
  };
}

export async function answerFor<T>(ticket: LoadTicket, pending: Promise<T>): Promise<T> {
  let answer: T;
  try {
    answer = await pending;
  } catch (failure) {
    throw ticket.current() ? failure : STALE_ANSWER;
  }
  if (!ticket.current()) throw STALE_ANSWER;
  return answer;
}

export function isStaleAnswer(failure: unknown): failure is typeof STALE_ANSWER {
  return failure === STALE_ANSWER;
}
