// API calls of the signed-in console, against the console's API base URL.
import { sessionRequest, type ApiRecord, type ApiRequestOptions } from "../api/request";
import { apiUrl } from "../api/urls";
import type { DesktopAuthSession } from "../session/session";
import type { ConsoleApp } from "./app";
import { isRecord, MalformedAnswerError } from "../api/answers";
import type { BusinessDirectory } from "./businessState";
import type { ClassConnection } from "./classState";
import { readBusinessDirectory } from "./directoryAnswer";
import { markRequest, noteAnswered } from "./reachability";

// Whether the service answered: a failure that came with a response (any
// error kind but the transport's and the time limit's) says it is there.
function answered(failure: unknown): boolean {
  return !(failure instanceof Error && (failure.name === "ServiceUnreachableError" || failure.name === "RequestTimedOutError"));
}

export function consoleRequest<T = ApiRecord>(
  app: ConsoleApp,
  session: DesktopAuthSession,
  path: string,
  options: Omit<ApiRequestOptions, "authExpiredMessage"> = {},
): Promise<T> {
  const mark = markRequest(app);
  const request = sessionRequest<T>(apiUrl(path, app.deps.settings.apiBaseUrl), session, options, app.deps.transport);
  request.then(
    () => noteAnswered(app, mark),
    (failure: unknown) => {
      if (answered(failure)) noteAnswered(app, mark);
    },
  );
  return request;
}

// GET "/api/class/connection": the record is kept whole, but an answer that is
// no record at all is none.
export async function requestClassConnection(app: ConsoleApp, session: DesktopAuthSession): Promise<ClassConnection> {
  const answer = await consoleRequest<unknown>(app, session, "/api/class/connection");
  if (!isRecord(answer)) throw new MalformedAnswerError("The Class connection from the service could not be used: the answer is not a record.");
  return answer as unknown as ClassConnection;
}

// GET "/api/class/businesses", read into a directory the console can use.
export async function requestBusinessDirectory(app: ConsoleApp, session: DesktopAuthSession): Promise<BusinessDirectory> {
  return readBusinessDirectory(await consoleRequest<unknown>(app, session, "/api/class/businesses"));
}
