// The console's face: the screen the root state calls for, and the start-up
// work (session restore beside the automatic update check, the watches
// that reload entities, come back after a failure and hear the window's
// close requests, and the table's kept sort).
import { useEffect, useState } from "preact/hooks";
import { AccountMenu } from "./AccountMenu";
import { createConsole, type ConsoleApp } from "../root/app";
import { LegalFooter } from "./LegalFooter";
import { SignedInScreen } from "./SignedInScreen";
import { SignedOutScreen } from "./SignedOutScreen";
import { watchCloseRequests } from "../root/closing";
import { watchReachability } from "../root/reachability";
import { restoreStoredSession } from "../root/signIn";
import { TopBar } from "./TopBar";
import { handleShortcutKey } from "./shortcuts";
import { watchWindowTitle } from "./title";
import { useRootSelection } from "../root/useRootState";
import { watchEntities } from "../entities/watch";
import { restoreEntitySort } from "../entities/sorting";
import { UpdateBanner } from "../updates/UpdateBanner";
import { startAutomaticUpdateCheck } from "../updates/check";

export function startConsole(app: ConsoleApp): void {
  watchEntities(app);
  void restoreEntitySort(app);
  watchReachability(app);
  watchWindowTitle(app);
  watchCloseRequests(app);
  void restoreStoredSession(app);
  startAutomaticUpdateCheck(app);
}

export function App(props: { console?: ConsoleApp }) {
  const [app] = useState(() => props.console ?? createConsole());
  const { auth, updates } = useRootSelection(app, (state) => ({ auth: state.session.auth, updates: state.updates }));

  useEffect(() => {
    startConsole(app);
  }, [app]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => handleShortcutKey(app, event);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [app]);

  // Each view selects the slices it shows and renders again only when they change.
  const signedIn = auth.kind === "signed_in";
  return (
    <div class="desktop-app-page">
      <TopBar app={app}>{signedIn && <AccountMenu app={app} />}</TopBar>
      <UpdateBanner app={app} updates={updates} />
      {signedIn ? <SignedInScreen app={app} /> : <SignedOutScreen app={app} />}
      <LegalFooter app={app} />
    </div>
  );
}
