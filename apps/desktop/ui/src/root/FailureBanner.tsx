import type { ComponentChildren } from "preact";

export const RETRY_LABEL = "Retry";

// A failure in our words with its way out: Retry runs the failed load again;
// `children` are further ways out (Close). Without `onRetry` it is the plain
// alert line.
export function FailureBanner(props: { message: string; testId: string; onRetry?: () => void; children?: ComponentChildren }) {
  const { message, testId, onRetry, children } = props;
  if (!onRetry && !children) {
    return (
      <p class="error-banner" role="alert" data-testid={testId}>
        {message}
      </p>
    );
  }
  return (
    <div class="error-banner error-banner-actions" role="alert">
      <p data-testid={testId}>{message}</p>
      <div class="banner-actions">
        {onRetry && (
          <button type="button" class="btn-secondary" data-testid={`${testId}-retry`} onClick={onRetry}>
            {RETRY_LABEL}
          </button>
        )}
        {children}
      </div>
    </div>
  );
}
