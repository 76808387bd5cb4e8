import { afterEach, describe, expect, it } from "vitest";
import { watchNetworkBack } from "./network";

afterEach(() => {
  delete window.__orvane;
});

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("watchNetworkBack", () => {
  it("calls back when the desktop reports the network back, and on the page's online event, until it stops", async () => {
    const channels = new Map<number, (message: unknown) => void>();
    const calls: string[] = [];
    window.__orvane = {
      invoke: async (name) => {
        calls.push(name);
        return name === "event.listen" ? 7 : null;
      },
      channel: (callback) => {
        channels.set(1, callback);
        return 1;
      },
      closeChannel: (id) => void channels.delete(id),
    };
    let back = 0;
    const stop = watchNetworkBack(() => (back += 1));
    await tick();

    channels.get(1)?.({ available: false });
    expect(back).toBe(0);
    channels.get(1)?.({ available: true });
    window.dispatchEvent(new Event("online"));
    expect(back).toBe(2);

    stop();
    window.dispatchEvent(new Event("online"));
    expect(back).toBe(2);
    expect(channels.size).toBe(0);
    expect(calls).toEqual(["event.listen", "event.unlisten"]);
  });

  it("without the shell hears the page's online event alone", () => {
    let back = 0;
    const stop = watchNetworkBack(() => (back += 1));
    window.dispatchEvent(new Event("online"));
    stop();
    expect(back).toBe(1);
  });
});
