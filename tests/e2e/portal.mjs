// The desktop's style preference as a desktop portal offers it: fake-portal.py
// owns org.freedesktop.portal.Desktop on the private session bus and serves
// org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light),
// changed from the test as a user flips it in the desktop's settings.
//
//   const portal = await startPortal(2);   // light
//   await portal.set(1);                    // dark: SettingChanged goes out
//   await portal.stop();
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { sleep } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// Debian's Python, which has the GObject bindings (python3-gi).
const PYTHON = "/usr/bin/python3";

export const COLOR_SCHEME = { none: 0, dark: 1, light: 2 };

async function until(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export async function startPortal(scheme) {
  const child = spawn(PYTHON, [path.join(here, "fake-portal.py"), String(scheme)], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (text) => lines.push(...text.split("\n").filter(Boolean)));
  await until(() => lines.includes("ready"), "the desktop portal");
  let current = scheme;
  return {
    get scheme() {
      return current;
    },
    async set(value) {
      if (value === current) return;
      const seen = lines.filter((line) => line === `changed ${value}`).length;
      child.stdin.write(`color-scheme ${value}\n`);
      await until(() => lines.filter((line) => line === `changed ${value}`).length > seen, `the portal's change to ${value}`);
      current = value;
    },
    async stop() {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end("quit\n");
      await ended;
    },
  };
}
