import { useEffect, useRef } from "preact/hooks";
import { SHORTCUT_LIST } from "./shortcuts";

export const SHORTCUTS_TITLE = "Keyboard shortcuts";

// The keyboard shortcuts, in a modal dialog of the platform's own (<dialog>
// shown modal: the page behind is inert, Escape closes it). `onClose` runs
// however it closes.
export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  const dialog = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    // jsdom has no modal dialogs: there it is simply open.
    if (typeof element.showModal === "function") element.showModal();
    else element.setAttribute("open", "");
  }, []);
  return (
    <dialog
      ref={dialog}
      class="shortcuts-dialog"
      aria-labelledby="shortcuts-title"
      data-testid="shortcuts-dialog"
      onClose={onClose}
    >
      <h2 id="shortcuts-title">{SHORTCUTS_TITLE}</h2>
      <table class="shortcuts-table">
        <tbody>
          {SHORTCUT_LIST.map(({ keys, action }) => (
            <tr key={action}>
              <th scope="row">
                {keys.map((key, index) => (
                  <>
                    {index > 0 && <span class="shortcut-or"> or </span>}
                    <kbd>{key}</kbd>
                  </>
                ))}
              </th>
              <td>{action}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="shortcuts-actions">
        <button type="button" class="btn-secondary" data-testid="shortcuts-close" onClick={onClose}>
          Close
        </button>
      </div>
    </dialog>
  );
}
