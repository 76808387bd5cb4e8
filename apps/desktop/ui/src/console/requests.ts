// API calls of the signed-in console, against the console's API base URL.
import { sessionRequest, type ApiRecord, type ApiRequestOptions } from "../api/request";
import { apiUrl } from "../api/urls";
import type { DesktopAuthSession } from "../session/session";
import type { ConsoleApp } from "./app";

export function consoleRequest<T = ApiRecord>(
  app: ConsoleApp,
  session: DesktopAuthSession,
  path: string,
  options: Omit<ApiRequestOptions, "authExpiredMessage"> = {},
): Promise<T> {
  return sessionRequest<T>(apiUrl(path, app.deps.settings.apiBaseUrl), session, options, app.deps.transport);
}
