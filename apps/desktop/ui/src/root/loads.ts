// Newest wins: a load takes a ticket when it starts, and every answer it awaits
// passes through `answerFor`. An answer (or failure) that arrives after its
// session ended, after another session began, or after a newer load of the same
// kind started is turned into STALE_ANSWER, which the load's catch drops.
// Work that is not overtaken by newer work of its kind (an action of the user,
// the Class connection poll) takes a session task instead: it stays current
// until its session ends or its kind is stopped (a disconnect stops the polls).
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

// Several tasks of one kind may run side by side; all of them end together
// with their session or at `stopTasks`.
export function beginSessionTask(app: ConsoleApp, kind: string): LoadTicket {
  const generation = app.store.get().session.generation;
  const stops = app.taskStops.get(kind) ?? 0;
  return {
    current: () => app.store.get().session.generation === generation && (app.taskStops.get(kind) ?? 0) === stops,
  };
}

export function stopTasks(app: ConsoleApp, kind: string): void {
  app.taskStops.set(kind, (app.taskStops.get(kind) ?? 0) + 1);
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
