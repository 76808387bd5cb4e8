import type { ConsoleApp } from "../root/app";
import { sessionInHand } from "../root/state";
import { useRootSelection } from "../root/useRootState";
import { disconnectClass, startClassOauthConnect } from "./actions";
import { ConnectPanel } from "./ConnectPanel";
import { reconnectRequiredNotice } from "./reconnect";

export const CLASS_NOTICE_TEXT = "Connect to the Class integration using your Class administration credentials.";
export const CLASS_MODE_COPY =
  "Choose a connection mode: OAuth for a single-business grant, or username/password to load all accessible businesses. Then select one, many, or all businesses to view and manage entities.";

// The Class connection area of the hero card: before the first connection
// record arrives only the notice and the copy show.
export function ClassConnectionArea({ app }: { app: ConsoleApp }) {
  const { slice, reconnect, signedIn } = useRootSelection(app, (state) => ({
    slice: state.class,
    reconnect: state.businesses.reconnectRequiredBusinesses,
    signedIn: sessionInHand(state) !== null,
  }));
  const connection = slice.connection;
  const connected = connection?.connected === true;
  const notice = reconnectRequiredNotice(reconnect);
  const showPanel = signedIn && connection !== null && !connected;
  return (
    <div class="class-connection">
      <p class="accent-notice class-invite-support">{CLASS_NOTICE_TEXT}</p>
      <p class="hero-copy">{CLASS_MODE_COPY}</p>
      {connected && (
        <div class="hero-actions" data-testid="class-actions">
          <span class="connection-status" data-testid="class-connected">
            Class connected
          </span>
          {connection.isSingleBusinessGrant === true && (
            <button
              type="button"
              class="btn-secondary"
              data-testid="class-add-business"
              onClick={() => void startClassOauthConnect(app)}
            >
              Add another single business
            </button>
          )}
          <button type="button" class="btn-secondary" data-testid="class-disconnect" onClick={() => void disconnectClass(app)}>
            Disconnect Class
          </button>
        </div>
      )}
      {notice && (
        <p class="error-banner reconnect-notice" role="alert" data-testid="reconnect-notice">
          {notice}
        </p>
      )}
      {showPanel && <ConnectPanel app={app} slice={slice} />}
    </div>
  );
}
