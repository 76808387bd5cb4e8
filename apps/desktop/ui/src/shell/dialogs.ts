// Confirmation boxes: the shell's native message dialog inside the desktop
// app, the browser's own confirm() when the console runs without the shell
// (the dev server in a browser).
import { hasShell, shellOperation } from "./invoke";

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel: string;
}

export interface Dialogs {
  // Whether the user chose to go ahead. Fails with the shell's text when the
  // dialog service cannot show the box.
  confirm(request: ConfirmRequest): Promise<boolean>;
}

// A warning box of the main window whose cancelling button has the focus and
// answers Escape, so that neither Return nor Escape confirms by accident.
export const nativeDialogs: Dialogs = {
  async confirm({ title, message, confirmLabel, cancelLabel }) {
    const answer = await shellOperation("dialog.message", {
      title,
      message,
      kind: "warning",
      buttons: [confirmLabel, cancelLabel],
      defaultButton: cancelLabel,
      cancelButton: cancelLabel,
    });
    return answer === confirmLabel;
  },
};

export const browserDialogs: Dialogs = {
  confirm: async ({ message }) => window.confirm(message),
};

// Chosen at each call: the shell's bridge is either there from the start or never.
export const platformDialogs: Dialogs = {
  confirm: (request) => (hasShell() ? nativeDialogs : browserDialogs).confirm(request),
};
