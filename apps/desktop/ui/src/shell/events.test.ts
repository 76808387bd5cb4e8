import { afterEach, describe, expect, it } from "vitest";
import { listenShellEvent } from "./events";

// A bridge that keeps its channels as the injected script does and answers
// event.listen like the shell: an id per listener, or the shell's refusal.
function installBridge(answer: (name: string, args: Record<string, unknown>) => Promise<unknown>) {
  const channels = new Map<number, (message: unknown) => void>();
  const calls: Array<[string, Record<string, unknown>]> = [];
  let next = 1;
  window.__orvane = {
    invoke: (name, args) => {
      calls.push([name, args as Record<string, unknown>]);
      return answer(name, args as Record<string, unknown>);
    },
    channel: (callback) => {
      channels.set(next, callback);
      return next++;
    },
    closeChannel: (id) => void channels.delete(id),
  };
  const deliver = (id: number, message: unknown) => channels.get(id)?.(message);
  return { channels, calls, deliver };
}

afterEach(() => {
  delete window.__orvane;
});

describe("listenShellEvent", () => {
  it("hands each message of its channel to the listener until it stops", async () => {
    const bridge = installBridge(async (name) => (name === "event.listen" ? 41 : null));
    const heard: unknown[] = [];
    const stop = await listenShellEvent("network-changed", (payload) => heard.push(payload));
    expect(bridge.calls).toEqual([["event.listen", { event: "network-changed", handler: 1 }]]);

    bridge.deliver(1, { available: false });
    bridge.deliver(1, { available: true });
    stop();
    bridge.deliver(1, { available: false });
    expect(heard).toEqual([{ available: false }, { available: true }]);
    expect(bridge.channels.size).toBe(0);
    expect(bridge.calls[1]).toEqual(["event.unlisten", { id: 41 }]);
  });

  it("closes its channel and fails with the shell's text when the shell refuses", async () => {
    const bridge = installBridge(() => Promise.reject('The shell sends no event "close-requested".'));
    await expect(listenShellEvent("close-requested", () => undefined)).rejects.toBe(
      'The shell sends no event "close-requested".',
    );
    expect(bridge.channels.size).toBe(0);
  });

  it("listens to nothing outside the desktop shell", async () => {
    const stop = await listenShellEvent("color-scheme-changed", () => undefined);
    expect(stop()).toBeUndefined();
  });
});
