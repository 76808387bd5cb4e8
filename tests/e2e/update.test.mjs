// Signed self-update, end to end: an app installed as a folder at 0.2.7, the
// local service serving a 0.2.8 made by the release tooling, the banner, the
// installation with its progress, the restart into the new version; and an
// update feed that answers 404.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { makeFakeBrowser } from "./fake-browser.mjs";
import { buildDir, launchApp, sleep } from "./harness.mjs";
import { RETURN_PORT, requireKeyring, startService, waitUntilClosed } from "./service.mjs";
import { openApp, signIn } from "./steps.mjs";
import { auditPage, matchReference, resize, SIZES } from "./visual.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const devKey = path.join(buildDir, "update-keys", "minisign.key");
const FEED = "/desktop-updates/latest.json";

// A release made by scripts/release-package.sh for the local service, signed
// with the build's throwaway key. Both releases are made in one build folder:
// the second recompiles only what its version number reaches. The folder sits
// beside build/, with build/'s settings, so that the compiler cache serves the
// first from what build/ compiled.
function release(version) {
  const out = path.join(buildDir, "update-e2e", version);
  execFileSync(
    path.join(root, "scripts/release-package.sh"),
    ["--version", version, "--profile", "local", "--build-type", "", "--cmake-arg", "-DORVANE_AUTOMATION=ON",
     "--key", devKey, "--build-dir", path.join(root, "build-update-e2e"), "--out", out,
     "--notes", `Release ${version}`],
    { cwd: root, stdio: ["ignore", "ignore", "inherit"] },
  );
  return { out, folder: path.join(out, "orvane-business-console") };
}

// Every file under a folder with its mode and content, to compare folders.
function listing(folder) {
  const lines = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const info = statSync(full);
      const rel = path.relative(folder, full);
      if (info.isDirectory()) {
        lines.push(`${rel}/`);
        walk(full);
      } else {
        lines.push(`${rel} ${(info.mode & 0o777).toString(8)} ${readFileSync(full).toString("base64").length}:${readFileSync(full).toString("base64").slice(0, 64)}`);
      }
    }
  };
  walk(folder);
  return lines.join("\n");
}

// The size of a byte count as the banner writes it (1024 and 1048576 as units).
const byteCount = (bytes) =>
  bytes < 1024 ? `${bytes} B` : bytes < 1048576 ? `${(bytes / 1024).toFixed(1)} KB` : `${(bytes / 1048576).toFixed(1)} MB`;

const noticeText = (app) =>
  app.execute(`const n = document.querySelector('[data-testid="update-notice"]'); return n && n.textContent;`);

describe("signed self-update", { skip: !existsSync(devKey) && "this build has no development signing key" }, () => {
  let service;
  let installRoot;
  let releases;

  before(() => {
    requireKeyring();
    releases = { old: release("0.2.7"), next: release("0.2.8") };
    installRoot = mkdtempSync(path.join(os.tmpdir(), "orvane-e2e-installed."));
  });
  after(async () => {
    await service?.stop();
    rmSync(installRoot, { recursive: true, force: true });
  });

  it("finds 0.2.8, installs it with progress and restarts into it", async () => {
    const appFolder = path.join(installRoot, "apps", "orvane-business-console");
    cpSync(releases.old.folder, appFolder, { recursive: true });
    service = await startService({ args: ["--updates", releases.next.out] });
    await waitUntilClosed(RETURN_PORT);
    const running = await launchApp({ binary: path.join(appFolder, "orvane-desktop") });
    try {
      let app = await running.attach();
      assert.deepEqual(await app.invoke("app.version", {}), { ok: true, value: "0.2.7" });

      // The automatic check at start offers the release.
      await app.find("install-update", 40000);
      assert.equal(await noticeText(app), "Update availableVersion 0.2.8 is ready to install.Install update");
      await app.screenshot("update-available");

      // Every progress line the banner shows while the package arrives.
      await app.execute(`
        window.__progressLines = [];
        new MutationObserver(() => {
          const line = document.querySelector('[data-testid="update-progress-line"]');
          if (line && window.__progressLines.at(-1) !== line.textContent) window.__progressLines.push(line.textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
      await app.click("install-update");
      await app.find("restart-app", 60000);
      const lines = await app.execute("return window.__progressLines;");
      assert.ok(lines.length >= 1, "the progress line showed");
      const size = byteCount(statSync(path.join(releases.next.out, "orvane-business-console_0.2.8_linux-x86_64.tar.gz")).size);
      assert.equal(lines.at(-1), `Downloading update: ${size} of ${size} (100%)`);
      assert.equal(await noticeText(app), "Update installedRestart the app to finish applying it.Restart app");
      // The folder is the new release, whole, with nothing left beside it.
      assert.equal(listing(appFolder), listing(releases.next.folder));
      assert.deepEqual(readdirSync(path.dirname(appFolder)), ["orvane-business-console"]);
      await app.screenshot("update-installed");
      // The installed notice drawn as the visual suite draws the other banner
      // states: its references at every size, and no serious accessibility fault.
      const problems = [];
      for (const [width, height] of SIZES) {
        await resize(app, width, height);
        try {
          await matchReference(app, `update-installed-${width}x${height}`);
        } catch (error) {
          problems.push(error.message);
        }
        for (const violation of await auditPage(app)) problems.push(`${width}x${height} ${violation}`);
      }
      assert.deepEqual(problems, []);

      // "Restart app": the process starts again from the app folder, now 0.2.8.
      await app.click("restart-app").catch(() => undefined);  // the session ends with the old program
      await app.quit().catch(() => undefined);
      await waitUntil(() => running.executable() === path.join(appFolder, "orvane-desktop"), "the new start");
      app = await running.attach();
      assert.deepEqual(await app.invoke("app.version", {}), { ok: true, value: "0.2.8" });
      assert.equal(await app.title(), "Orvane Business Console");
      const rect = await app.windowRect();
      assert.ok(rect.width >= 440 && rect.height >= 500, `the window is back (${JSON.stringify(rect)})`);
      // The feed still offers 0.2.8, which is now installed: the banner shows nothing.
      await app.waitFor(
        `return !document.querySelector('[data-testid="update-banner-region"]');`,
        "the start-up check to end quietly",
        40000,
      );
      await app.screenshot("update-restarted");
      await app.quit();
    } finally {
      await running.stop();
      await service.stop();
      service = undefined;
    }
  });

  it("a feed answering 404 is silent at start and a notice after a manual check", async () => {
    service = await startService();
    await service.control("/__test/faults", { method: "GET", path: FEED, status: 404, bodyText: "Not found", count: 1000 });
    const browser = makeFakeBrowser();
    const app = await openApp(browser);
    try {
      // The check at start ends in nothing.
      await waitUntil(() => service.output().includes(`GET ${FEED} 404`), "the start-up check");
      await sleep(500);
      assert.equal(await app.present("update-banner-region"), false);

      await signIn(app, browser);
      await app.click("account-menu-button");
      await app.click("check-for-updates");
      const notice = await app.waitFor(
        `const n = document.querySelector('[data-testid="update-notice"]');
         return n && n.textContent.startsWith("You are on") && n.textContent;`,
        "the up-to-date notice",
        40000,
      );
      assert.equal(
        notice,
        "You are on desktop version v0.2.7. The update feed is unavailable, so we could not confirm whether a newer release exists.",
      );
      await app.screenshot("update-feed-unavailable");
      // It goes after five seconds.
      await app.waitFor(`return !document.querySelector('[data-testid="update-notice"]');`, "the notice to go", 10000);

      await app.click("account-menu-button");
      await app.click("sign-out");
      await app.find("signed-out-screen");
    } finally {
      await app.quit();
      browser.remove();
      await service.stop();
      service = undefined;
    }
  });
});

async function waitUntil(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await check()) return;
    } catch {
      // not yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}
