// The console root: one root state, the screen it calls for, and the start-up
// work (session restore beside the automatic update check).
import { useEffect, useState } from "preact/hooks";
import { AccountMenu } from "./account/AccountMenu";
import { createConsole, type ConsoleApp } from "./console/app";
import { LegalFooter } from "./console/LegalFooter";
import { SignedInScreen } from "./console/SignedInScreen";
import { SignedOutScreen } from "./console/SignedOutScreen";
import { restoreStoredSession } from "./console/signIn";
import { CONSOLE_TITLE, TopBar } from "./console/TopBar";
import { useRootState } from "./console/useRootState";
import { UpdateBanner } from "./updates/UpdateBanner";
import { startAutomaticUpdateCheck } from "./updates/check";

export function startConsole(app: ConsoleApp): void {
  void restoreStoredSession(app);
  startAutomaticUpdateCheck(app);
}

export function App(props: { console?: ConsoleApp }) {
  const [app] = useState(() => props.console ?? createConsole());
  const state = useRootState(app);

  useEffect(() => {
    document.title = CONSOLE_TITLE;
    startConsole(app);
  }, [app]);

  const signedIn = state.session.auth.kind === "signed_in";
  return (
    <div class="desktop-app-page">
      <TopBar app={app} state={state}>
        {signedIn && <AccountMenu app={app} state={state} />}
      </TopBar>
      <UpdateBanner app={app} updates={state.updates} />
      {signedIn ? <SignedInScreen state={state} /> : <SignedOutScreen app={app} state={state} />}
      <LegalFooter app={app} />
    </div>
  );
}
