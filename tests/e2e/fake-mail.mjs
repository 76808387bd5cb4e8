// A scripted mail program for the end-to-end tests, registered the freedesktop
// way beside the scripted browser: XDG_DATA_HOME/applications of the browser's
// directory holds test-mail.desktop, the handler of mailto: links, named default
// for x-scheme-handler/mailto in its mimeapps.list.
//
//   const browser = makeFakeBrowser();
//   const mail = addFakeMail(browser);        // before the app starts
//   await startApp({ env: browser.env });
//   await mail.waitForOpened(url);            // every link the mail program got
//
// Like a real mail program it stays open (with its compose window) after it got
// a link, until the test that made it has gone or the directory is removed.
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { registerDefaultApp } from "./desktop-apps.mjs";

export function addFakeMail(browser) {
  const { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config } = browser.env;
  const dir = path.join(browser.dir, "mail");
  mkdirSync(dir, { recursive: true });
  const log = path.join(dir, "opened.log");
  writeFileSync(log, "");
  const quote = (s) => `'${s.replaceAll("'", "'\\''")}'`;
  const script = path.join(dir, "test-mail");
  writeFileSync(
    script,
    `#!/bin/sh
printf '%s\\n' "$1" >>${quote(log)}
while kill -0 ${process.pid} 2>/dev/null && [ -d ${quote(dir)} ]; do sleep 0.5; done
`,
  );
  chmodSync(script, 0o755);
  registerDefaultApp({ data, config }, { id: "test-mail", name: "Test Mail", script, schemes: ["mailto"] });

  const opened = () => readFileSync(log, "utf8").split("\n").filter(Boolean);
  return {
    opened,
    async waitForOpened(url, timeoutMs = 10000) {
      const deadline = Date.now() + timeoutMs;
      while (!opened().includes(url) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
      return opened();
    },
  };
}
