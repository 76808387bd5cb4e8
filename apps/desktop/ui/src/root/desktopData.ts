// The desktop data load: the profile and the Class connection, then the
// business directory when Class is connected.
import type { DesktopAuthSession } from "../session/session";
import { setStatus, setStatusError, type ConsoleApp } from "./app";
import { refreshBusinessDirectory } from "./businessState";
import { handleFailure, type FailureOrigin } from "./failures";
import { answerFor, beginLoad } from "./loads";
import { normaliseProfile } from "./profile";
import { forgetRetry } from "./reachability";
import { consoleRequest, requestBusinessDirectory, requestClassConnection } from "./requests";
import { leaveWorkspace } from "./transitions";

export const DESKTOP_DATA_FAILED_TEXT = "Failed to load desktop data.";

export async function loadDesktopData(
  app: ConsoleApp,
  session: DesktopAuthSession,
  origin: FailureOrigin = {},
): Promise<void> {
  const ticket = beginLoad(app, "desktopData");
  forgetRetry(app, "desktopData");
  setStatus(app, { kind: "loading" });
  try {
    const [me, connection] = await answerFor(
      ticket,
      Promise.all([
        consoleRequest(app, session, "/me"),
        requestClassConnection(app, session),
      ]),
    );
    app.store.update((state) => ({
      ...state,
      account: { ...state.account, profile: normaliseProfile(me) },
      class: { ...state.class, connection },
    }));

    if (connection?.connected !== true) {
      app.store.update((state) => ({ ...leaveWorkspace(state, connection), status: { kind: "ready" } }));
      return;
    }

    const directory = await answerFor(ticket, requestBusinessDirectory(app, session));
    app.store.update((state) => ({
      ...state,
      businesses: refreshBusinessDirectory(state.businesses, directory, true),
      status: { kind: "ready" },
    }));
  } catch (failure) {
    // The profile and record stored before the failure stay.
    const outcome = handleFailure(app, failure, {
      fallback: DESKTOP_DATA_FAILED_TEXT,
      origin,
      classRules: true,
      retry: { kind: "desktopData", run: () => loadDesktopData(app, session, origin) },
    });
    if (outcome.kind === "message") setStatusError(app, outcome.message, outcome.retry);
  }
}
