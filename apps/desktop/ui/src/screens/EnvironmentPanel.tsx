import { useEffect, useRef, useState } from "preact/hooks";
import type { AccountProfile } from "../root/profile";
import type { ClassConnection } from "../root/classState";
import { environmentRows } from "./environment";

const PANEL_LABEL = "Environment and data sources";

function InfoIcon() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <circle cx="12" cy="12" r="10" fill="currentColor" />
      {/* The "i" is cut out of the disc in the button's own colour (screens.css). */}
      <rect class="info-icon-mark" x="11" y="10.5" width="2" height="7" rx="1" />
      <circle class="info-icon-mark" cx="12" cy="7.5" r="1.25" />
    </svg>
  );
}

export function EnvironmentPanel(props: {
  profile: AccountProfile | null;
  connection: ClassConnection | null;
  apiBaseUrl: string;
}) {
  const [open, setOpen] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const paneRef = useRef<HTMLDivElement>(null);

  // While open, a mouse press anywhere outside the button and the pane closes it.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (buttonRef.current?.contains(target) || paneRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      buttonRef.current?.focus();
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <div class="environment-info">
      <button
        ref={buttonRef}
        type="button"
        class="environment-info-trigger"
        aria-label={PANEL_LABEL}
        title={PANEL_LABEL}
        aria-expanded={open}
        aria-controls="environment-info-pane"
        data-testid="environment-button"
        onClick={() => setOpen(!open)}
      >
        <InfoIcon />
      </button>
      {open && (
        <div
          ref={paneRef}
          id="environment-info-pane"
          class="environment-info-pane"
          role="region"
          aria-label={PANEL_LABEL}
          data-testid="environment-panel"
        >
          <dl>
            {environmentRows(props.profile, props.connection, props.apiBaseUrl).map((row, index) => (
              <div class="environment-row" key={index}>
                <dt>{row.label}</dt>
                <dd>{row.value}</dd>
              </div>
            ))}
          </dl>
        </div>
      )}
    </div>
  );
}
