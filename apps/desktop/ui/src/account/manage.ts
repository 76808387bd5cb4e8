// "Manage account": the web site's account page, in the system browser.
import { errorText } from "../api/errors";
import { webUrl } from "../api/urls";
import { setStatusError, type ConsoleApp } from "../root/app";
import { answerFor, beginLoad, isStaleAnswer } from "../root/loads";
import { setAccountMenuOpen } from "../root/transitions";

export const MANAGE_ACCOUNT_FAILED_TEXT = "Could not open account settings.";

export async function openManageAccount(app: ConsoleApp): Promise<void> {
  setAccountMenuOpen(app, false);
  const ticket = beginLoad(app, "manageAccount");
  try {
    await answerFor(ticket, app.deps.shell.openUrl(webUrl("/desktop-account", app.deps.settings.webBaseUrl)));
  } catch (failure) {
    if (isStaleAnswer(failure)) return;
    setStatusError(app, errorText(failure, MANAGE_ACCOUNT_FAILED_TEXT));
  }
}
