// The update banner under the top bar, on both screens: one notice for the
// state of checking and installing.
import { useEffect } from "preact/hooks";
import type { ConsoleApp } from "../root/app";
import { dismissUpToDateNotice } from "./check";
import { installUpdate, restartApp } from "./install";
import { showsUpToDateNotice, type UpdatesSlice } from "../root/updateState";
import {
  AVAILABLE_TITLE,
  availableText,
  CHECKING_TEXT,
  downloadPercent,
  INSTALL_LABEL,
  INSTALLED_TEXT,
  INSTALLED_TITLE,
  progressLine,
  RESTART_LABEL,
  UP_TO_DATE_NOTICE_MS,
  upToDateText,
} from "./texts";

function Notice({ title, text, action }: { title: string; text: string; action: { label: string; testId: string; run: () => void } }) {
  return (
    <div class="update-notice update-notice-action" role="status" data-testid="update-notice">
      <div class="update-notice-text">
        <p class="update-title">{title}</p>
        <p>{text}</p>
      </div>
      <button type="button" class="button-secondary" data-testid={action.testId} onClick={action.run}>
        {action.label}
      </button>
    </div>
  );
}

function DownloadProgress({ received, total }: { received: number; total: number | null }) {
  const line = progressLine(received, total);
  const percent = downloadPercent(received, total);
  return (
    <div class="update-notice" data-testid="update-notice">
      <p aria-hidden="true" data-testid="update-progress-line">
        {line}
      </p>
      <div
        class={`update-progress${percent === null ? " update-progress-indeterminate" : ""}`}
        role="progressbar"
        aria-label="Update download"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        aria-valuetext={line}
        data-testid="update-progress"
      >
        <div class="update-progress-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
      </div>
    </div>
  );
}

export function UpdateBanner({ app, updates }: { app: ConsoleApp; updates: UpdatesSlice }) {
  const { state } = updates;
  const noticeShown = showsUpToDateNotice(updates);

  // The up-to-date notice stays five seconds; a change of the banner first drops the timer.
  useEffect(() => {
    if (!noticeShown) return;
    const timer = setTimeout(() => dismissUpToDateNotice(app, state), UP_TO_DATE_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [app, state, noticeShown]);

  let notice = null;
  switch (state.kind) {
    case "checking":
      notice = (
        <p class="update-notice" role="status" data-testid="update-notice">
          {CHECKING_TEXT}
        </p>
      );
      break;
    case "available":
      notice = (
        <Notice
          title={AVAILABLE_TITLE}
          text={availableText(state.update.version)}
          action={{ label: INSTALL_LABEL, testId: "install-update", run: () => void installUpdate(app) }}
        />
      );
      break;
    case "up_to_date":
      if (noticeShown) {
        notice = (
          <p class="update-notice" role="status" data-testid="update-notice">
            {upToDateText(state.installedVersion, state.updateFeedUnavailable)}
          </p>
        );
      }
      break;
    case "downloading":
      notice = <DownloadProgress received={state.downloadedBytes} total={state.contentLength} />;
      break;
    case "restart_ready":
      notice = (
        <Notice
          title={INSTALLED_TITLE}
          text={INSTALLED_TEXT}
          action={{ label: RESTART_LABEL, testId: "restart-app", run: () => void restartApp(app) }}
        />
      );
      break;
    case "error":
      notice = (
        <p class="update-notice update-notice-error" role="alert" data-testid="update-notice">
          {state.message}
        </p>
      );
      break;
    case "idle":
      break;
  }
  if (!notice) return null;
  return (
    <div class="update-banner-region" data-testid="update-banner-region">
      {notice}
    </div>
  );
}
