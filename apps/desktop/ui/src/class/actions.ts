// Connecting Class by OAuth or by username and password, and disconnecting it.
import { isRecord, isSecureLink, MalformedAnswerError } from "../api/answers";
import { setStatus, setStatusError, type ConsoleApp } from "../root/app";
import { applyBusinessDirectory } from "../root/businessState";
import { disconnectedClassConnection, type ConnectMode } from "../root/classState";
import { handleFailure, type FailureRules } from "../root/failures";
import { answerFor, beginSessionTask, stopTasks } from "../root/loads";
import { consoleRequest, requestBusinessDirectory, requestClassConnection } from "../root/requests";
import { sessionInHand } from "../root/state";
import { leaveWorkspace } from "../root/transitions";
import { askBeforeDiscarding } from "../root/unsavedEdits";
import { CLASS_POLL_TASK, pollClassConnection } from "./poll";

export const OAUTH_START_FAILED_TEXT = "Failed to start Class connect.";
export const CREDENTIALS_REQUIRED_TEXT = "Class username and password are required.";
export const PASSWORD_CONNECT_FAILED_TEXT = "Failed to connect Class with username/password.";
export const DISCONNECT_FAILED_TEXT = "Failed to disconnect Class.";
export const NO_AUTHORIZATION_LINK_TEXT = "The service did not answer with a Class authorization link.";
export const INSECURE_AUTHORIZATION_LINK_TEXT =
  "The Class authorization link from the service is not a secure web link, so it was not opened.";

// Where the service sends the browser after Class's page.
export const CLASS_RETURN_PATH = "/desktop-class-connected";

// The failure goes down the root's one path; what is left is the banner's.
function failed(app: ConsoleApp, failure: unknown, rules: FailureRules): void {
  const outcome = handleFailure(app, failure, rules);
  if (outcome.kind === "message") setStatusError(app, outcome.message);
}

function readAuthorizationUrl(answer: unknown): string {
  const url = isRecord(answer) ? answer.authorizationUrl : undefined;
  if (typeof url !== "string" || url.trim() === "") throw new MalformedAnswerError(NO_AUTHORIZATION_LINK_TEXT);
  if (!isSecureLink(url)) throw new MalformedAnswerError(INSECURE_AUTHORIZATION_LINK_TEXT);
  return url;
}

// "Connect Class (OAuth)" and "Add another single business": opens Class's page
// in the browser and leaves a poll running. Each start begins its own poll.
// A business added that way becomes the selection, so unsaved edits of an
// open entity are asked about first.
export function startClassOauthConnect(app: ConsoleApp): Promise<void> {
  return askBeforeDiscarding(app, "connect-another-business", () => startOauthConnect(app));
}

async function startOauthConnect(app: ConsoleApp): Promise<void> {
  const session = sessionInHand(app.store.get());
  if (!session) return;
  const knownCodes = app.store.get().businesses.businessDirectory.map((entry) => entry.businessCode);
  const ticket = beginSessionTask(app, "classOauthStart");
  setStatus(app, { kind: "loading" });
  try {
    const answer = await answerFor(
      ticket,
      consoleRequest<unknown>(app, session, `/api/class/connection?returnTo=${encodeURIComponent(CLASS_RETURN_PATH)}`, {
        method: "POST",
      }),
    );
    await answerFor(ticket, app.deps.shell.openUrl(readAuthorizationUrl(answer)));
  } catch (failure) {
    // The shell refuses with a plain text, so a failed browser launch reads as the fallback.
    failed(app, failure, { fallback: OAUTH_START_FAILED_TEXT });
    return;
  }
  setStatus(app, { kind: "ready" });
  void pollClassConnection(app, session, knownCodes);
}

// "Connect all businesses": every business the Class account can see, none selected.
export async function connectClassWithPassword(app: ConsoleApp): Promise<void> {
  const state = app.store.get();
  const session = sessionInHand(state);
  if (!session) return;
  const { usernameInput, passwordInput } = state.class;
  if (usernameInput.trim() === "" || passwordInput === "") {
    setStatusError(app, CREDENTIALS_REQUIRED_TEXT);
    return;
  }

  const ticket = beginSessionTask(app, "classPasswordConnect");
  app.store.update((s) => ({ ...s, status: { kind: "loading" }, class: { ...s.class, passwordConnecting: true } }));
  try {
    await answerFor(
      ticket,
      consoleRequest(app, session, "/api/class/connection/password", {
        method: "POST",
        body: JSON.stringify({ username: usernameInput.trim(), password: passwordInput }),
      }),
    );
    const [connection, directory] = await answerFor(
      ticket,
      Promise.all([
        requestClassConnection(app, session),
        requestBusinessDirectory(app, session),
      ]),
    );
    app.store.update((s) => ({
      ...s,
      class: { ...s.class, connection },
      businesses: applyBusinessDirectory(s.businesses, directory, false),
      status: { kind: "ready" },
    }));
  } catch (failure) {
    failed(app, failure, { fallback: PASSWORD_CONNECT_FAILED_TEXT, classRules: true });
  } finally {
    // Whatever the outcome the password is not kept, and the button comes back.
    app.store.update((s) => ({ ...s, class: { ...s.class, passwordInput: "", passwordConnecting: false } }));
  }
}

// "Disconnect Class", without confirmation unless there are unsaved edits to
// discard. Polls still running end with it.
export function disconnectClass(app: ConsoleApp): Promise<void> {
  return askBeforeDiscarding(app, "disconnect-class", () => disconnect(app));
}

async function disconnect(app: ConsoleApp): Promise<void> {
  const session = sessionInHand(app.store.get());
  if (!session) return;
  const ticket = beginSessionTask(app, "classDisconnect");
  setStatus(app, { kind: "loading" });
  try {
    await answerFor(ticket, consoleRequest(app, session, "/api/class/connection", { method: "DELETE" }));
  } catch (failure) {
    failed(app, failure, { fallback: DISCONNECT_FAILED_TEXT });
    return;
  }
  stopTasks(app, CLASS_POLL_TASK);
  app.store.update((s) => ({ ...leaveWorkspace(s, { ...disconnectedClassConnection }), status: { kind: "ready" } }));
}

export function setConnectMode(app: ConsoleApp, connectMode: ConnectMode): void {
  app.store.update((s) => ({ ...s, class: { ...s.class, connectMode } }));
}

export function setClassUsername(app: ConsoleApp, usernameInput: string): void {
  app.store.update((s) => ({ ...s, class: { ...s.class, usernameInput } }));
}

export function setClassPassword(app: ConsoleApp, passwordInput: string): void {
  app.store.update((s) => ({ ...s, class: { ...s.class, passwordInput } }));
}
