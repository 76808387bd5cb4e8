// The outcome of the account deletion request, sorted by the failure's kind
// name (the error kinds carry it as `name`).

export type DeleteAccountResult =
  | { kind: "ok" }
  | { kind: "step_up_required"; message: string }
  | { kind: "unauthorized"; message: string }
  | { kind: "error"; message: string };

export const DELETE_FAILED_TEXT = "Could not delete account.";

// An invite denial is an "error" like any other here: the deletion shows it
// in the banner and keeps the session, unlike every other request.
export function deletionFailureResult(failure: unknown): DeleteAccountResult {
  if (!(failure instanceof Error)) return { kind: "error", message: DELETE_FAILED_TEXT };
  switch (failure.name) {
    case "StepUpRequiredError":
      return { kind: "step_up_required", message: failure.message };
    case "AuthenticationRequiredError":
      return { kind: "unauthorized", message: failure.message };
    default:
      return { kind: "error", message: failure.message };
  }
}
