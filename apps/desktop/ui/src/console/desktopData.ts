// The desktop data load: the profile and the Class connection, then the
// business directory when Class is connected.
import { normaliseProfile } from "../account/profile";
import { applyBusinessDirectory, emptyDirectory } from "../businesses/directory";
import { requestBusinessDirectory } from "../businesses/requests";
import type { ClassConnection } from "../class/connection";
import { handleClassExpiry } from "../class/expiry";
import { resetEntityState } from "../entities/state";
import type { DesktopAuthSession } from "../session/session";
import { setStatus, setStatusError, type ConsoleApp } from "./app";
import { answerFor, beginLoad, isStaleAnswer } from "./loads";
import { consoleRequest } from "./requests";
import { handleSessionError, type FailureOrigin } from "./sessionErrors";

export const DESKTOP_DATA_FAILED_TEXT = "Failed to load desktop data.";

export async function loadDesktopData(
  app: ConsoleApp,
  session: DesktopAuthSession,
  origin: FailureOrigin = {},
): Promise<void> {
  const ticket = beginLoad(app, "desktopData");
  setStatus(app, { kind: "loading" });
  try {
    const [me, connection] = await answerFor(
      ticket,
      Promise.all([
        consoleRequest(app, session, "/me"),
        consoleRequest<ClassConnection>(app, session, "/api/class/connection"),
      ]),
    );
    app.store.update((state) => ({
      ...state,
      account: { ...state.account, profile: normaliseProfile(me) },
      class: { ...state.class, connection },
    }));

    if (connection?.connected !== true) {
      app.store.update((state) => ({
        ...state,
        businesses: emptyDirectory(state.businesses),
        entities: resetEntityState(state.entities),
        status: { kind: "ready" },
      }));
      return;
    }

    const directory = await answerFor(ticket, requestBusinessDirectory(app, session));
    app.store.update((state) => ({
      ...state,
      businesses: applyBusinessDirectory(state.businesses, directory, true),
      status: { kind: "ready" },
    }));
  } catch (failure) {
    if (isStaleAnswer(failure)) return;
    if (handleSessionError(app, failure, origin)) return;
    if (handleClassExpiry(app, failure, DESKTOP_DATA_FAILED_TEXT)) return;
    setStatusError(app, failure instanceof Error ? failure.message : DESKTOP_DATA_FAILED_TEXT);
  }
}
