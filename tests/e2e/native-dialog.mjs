// The app's native message boxes, seen and answered through the X server the
// way a person's keyboard would: xdotool finds a box by its window title, gives
// it the input focus and types keys as XTEST events, which GTK takes as real
// key presses. Nothing in the app knows a test is answering.
//
//   const box = await waitForDialog("Delete Orvane account/data");
//   await box.press("Escape");          // or "Tab", "Return", ...
//   await box.gone();
import { execFile } from "node:child_process";
import { sleep } from "./harness.mjs";

function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile("xdotool", args, { encoding: "utf8", timeout: 10000 }, (error, stdout, stderr) => {
      // search exits 1 when nothing matches.
      if (error && !(args[0] === "search" && error.code === 1)) reject(new Error(`xdotool ${args.join(" ")}: ${stderr || error.message}`));
      else resolve(stdout.split("\n").filter(Boolean));
    });
  });
}

function xprop(id, property) {
  return new Promise((resolve, reject) => {
    execFile("xprop", ["-id", id, property], { encoding: "utf8", timeout: 10000 }, (error, stdout) =>
      error ? reject(error) : resolve(stdout.trim()),
    );
  });
}

const exactly = (title) => `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;

// The mapped top-level windows whose title is TITLE.
export function windowsTitled(title) {
  return xdotool("search", "--onlyvisible", "--name", exactly(title));
}

export async function waitForDialog(title, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let ids = [];
  while ((ids = await windowsTitled(title)).length === 0) {
    if (Date.now() > deadline) throw new Error(`no window titled "${title}" appeared`);
    await sleep(50);
  }
  if (ids.length > 1) throw new Error(`${ids.length} windows titled "${title}"`);
  const [id] = ids;
  return {
    id,
    // The window this box belongs to (ICCCM WM_TRANSIENT_FOR), as a decimal id.
    async owner() {
      const match = /window id # (0x[0-9a-f]+)/.exec(await xprop(id, "WM_TRANSIENT_FOR"));
      return match ? String(Number.parseInt(match[1], 16)) : null;
    },
    async windowType() {
      return xprop(id, "_NET_WM_WINDOW_TYPE");
    },
    // Focuses the box and types KEYS (xdotool key names), one after another.
    async press(...keys) {
      await xdotool("windowfocus", "--sync", id);
      for (const key of keys) {
        await xdotool("key", key);
        await sleep(150);
      }
    },
    async gone(timeoutMs = 10000) {
      const until = Date.now() + timeoutMs;
      while ((await windowsTitled(title)).includes(id)) {
        if (Date.now() > until) throw new Error(`the box "${title}" is still open`);
        await sleep(50);
      }
    },
  };
}
