import type { ClassConnection } from "./connection";

export const CLASS_NOTICE_TEXT = "Connect to the Class integration using your Class administration credentials.";
export const CLASS_MODE_COPY =
  "Choose a connection mode: OAuth for a single-business grant, or username/password to load all accessible businesses. Then select one, many, or all businesses to view and manage entities.";

// The Class connection area of the hero card. The connect panel, its modes and
// the connection actions are added by the Class connection issue.
export function ClassConnectionArea({ connection }: { connection: ClassConnection | null }) {
  return (
    <div class="class-connection">
      <p class="class-invite-support">{CLASS_NOTICE_TEXT}</p>
      <p class="hero-copy">{CLASS_MODE_COPY}</p>
      {connection?.connected === true && (
        <div class="hero-actions">
          <span class="connection-status" data-testid="class-connected">
            Class connected
          </span>
        </div>
      )}
    </div>
  );
}
