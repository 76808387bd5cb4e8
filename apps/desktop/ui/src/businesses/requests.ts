// GET "/api/class/businesses", read into a directory the console can use.
import { consoleRequest } from "../console/requests";
import type { DesktopAuthSession } from "../session/session";
import type { ConsoleApp } from "../console/app";
import type { BusinessDirectory } from "./directory";
import { readBusinessDirectory } from "./directoryAnswer";

export async function requestBusinessDirectory(app: ConsoleApp, session: DesktopAuthSession): Promise<BusinessDirectory> {
  return readBusinessDirectory(await consoleRequest<unknown>(app, session, "/api/class/businesses"));
}
