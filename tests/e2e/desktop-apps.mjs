// What the scripted desktop applications of the end-to-end tests (the browsers,
// the mail program) share: registering as a default application, and telling
// whether a process still runs.
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

// Makes a script the default application for URL schemes the freedesktop way,
// in a private XDG_DATA_HOME and XDG_CONFIG_HOME: a .desktop entry in
// <data>/applications, named for each scheme in <config>/mimeapps.list.

// `id` names the entry (<id>.desktop); `schemes` are the URL schemes it becomes
// the default for, `mimeTypes` any further types the entry declares. Later calls
// with the same folders add their schemes to the same [Default Applications] group.
export function registerDefaultApp({ data, config }, { id, name, script, schemes, mimeTypes = [] }) {
  mkdirSync(path.join(data, "applications"), { recursive: true });
  mkdirSync(config, { recursive: true });
  const handled = [...schemes.map((scheme) => `x-scheme-handler/${scheme}`), ...mimeTypes];
  writeFileSync(
    path.join(data, "applications", `${id}.desktop`),
    `[Desktop Entry]
Type=Application
Name=${name}
Exec=${script} %u
MimeType=${handled.map((type) => `${type};`).join("")}
NoDisplay=true
`,
  );
  const list = path.join(config, "mimeapps.list");
  if (!existsSync(list)) writeFileSync(list, "[Default Applications]\n");
  appendFileSync(list, schemes.map((scheme) => `x-scheme-handler/${scheme}=${id}.desktop\n`).join(""));
}

// Whether process `pid` runs. A zombie still answers signals; it has ended all the same.
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return !/^\S+\s+\(.*\)\s+Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// Removes a scripted app's folder. A handler the app started a moment ago may
// still be writing its notes there (it gives up once the folder has gone); a
// file it adds after the sweep leaves the folder not empty, so the whole
// removal runs again.
export function removeFolder(dir) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      rmSync(dir, { recursive: true, force: true });
      return;
    } catch (error) {
      if (error.code !== "ENOTEMPTY" || attempt === 50) throw error;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
    }
  }
}
