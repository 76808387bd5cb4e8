import { afterEach, describe, expect, it, vi } from "vitest";
import { browserDialogs, nativeDialogs, platformDialogs, type ConfirmRequest } from "./dialogs";

const REQUEST: ConfirmRequest = { title: "Delete it", message: "Sure?", confirmLabel: "Delete", cancelLabel: "Cancel" };

function installBridge(invoke: (name: string, args: unknown) => Promise<unknown>) {
  const bridge = { invoke: vi.fn(invoke), channel: vi.fn(() => 0), closeChannel: vi.fn() };
  window.__orvane = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__orvane;
  vi.restoreAllMocks();
});

describe("nativeDialogs", () => {
  it("asks the shell for a warning box whose cancelling button is the default and answers Escape", async () => {
    const bridge = installBridge(async () => "Cancel");
    await nativeDialogs.confirm(REQUEST);
    expect(bridge.invoke).toHaveBeenCalledWith("dialog.message", {
      title: "Delete it",
      message: "Sure?",
      kind: "warning",
      buttons: ["Delete", "Cancel"],
      defaultButton: "Cancel",
      cancelButton: "Cancel",
    });
  });

  it.each([
    ["Delete", true],
    ["Cancel", false],
    ["delete", false],
    ["", false],
  ])("the button %j answers %s", async (button, confirmed) => {
    installBridge(async () => button);
    await expect(nativeDialogs.confirm(REQUEST)).resolves.toBe(confirmed);
  });

  it("fails with the shell's text when the dialog service fails", async () => {
    installBridge(() => Promise.reject("Command dialog.message not allowed by ACL"));
    await expect(nativeDialogs.confirm(REQUEST)).rejects.toBe("Command dialog.message not allowed by ACL");
  });
});

describe("platformDialogs", () => {
  it("uses the browser's confirm with the question when there is no shell", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    await expect(platformDialogs.confirm(REQUEST)).resolves.toBe(true);
    expect(confirm).toHaveBeenCalledWith("Sure?");
    confirm.mockReturnValue(false);
    await expect(browserDialogs.confirm(REQUEST)).resolves.toBe(false);
  });

  it("uses the shell's box, not the browser's, inside the shell", async () => {
    const confirm = vi.spyOn(window, "confirm");
    installBridge(async () => "Delete");
    await expect(platformDialogs.confirm(REQUEST)).resolves.toBe(true);
    expect(confirm).not.toHaveBeenCalled();
  });
});
