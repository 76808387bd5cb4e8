// API calls of the signed-in console, against the console's API base URL.
import { sessionRequest, type ApiRecord, type ApiRequestOptions } from "../api/request";
import { apiUrl } from "../api/urls";
import type { DesktopAuthSession } from "../session/session";
import type { ConsoleApp } from "./app";
import type { BusinessDirectory } from "./businessState";
import { readBusinessDirectory } from "./directoryAnswer";

export function consoleRequest<T = ApiRecord>(
  app: ConsoleApp,
  session: DesktopAuthSession,
  path: string,
  options: Omit<ApiRequestOptions, "authExpiredMessage"> = {},
): Promise<T> {
  return sessionRequest<T>(apiUrl(path, app.deps.settings.apiBaseUrl), session, options, app.deps.transport);
}

// GET "/api/class/businesses", read into a directory the console can use.
export async function requestBusinessDirectory(app: ConsoleApp, session: DesktopAuthSession): Promise<BusinessDirectory> {
  return readBusinessDirectory(await consoleRequest<unknown>(app, session, "/api/class/businesses"));
}
