import { after, before, it } from "node:test";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { makeFakeBrowser } from "./fake-browser.mjs";
import { sleep, startApp } from "./harness.mjs";
import { RETURN_PORT, keyringClear, requireKeyring, startService, waitUntilClosed } from "./service.mjs";
import { connectClassWithPassword, openRowByKeyboard, selectOnly, signIn, waitForCount } from "./steps.mjs";
import { resize } from "./visual.mjs";
let service, browser;
before(async () => {
  requireKeyring(); service = await startService(); browser = makeFakeBrowser();
  const gtk = path.join(browser.env.XDG_CONFIG_HOME, "gtk-3.0"); mkdirSync(gtk, { recursive: true });
  writeFileSync(path.join(gtk, "settings.ini"), "[Settings]\ngtk-enable-animations=false\ngtk-overlay-scrolling=false\n");
});
after(async () => { service?.kill(); await service?.stop(); browser?.remove(); });
const probe = `const t=document.querySelector('.fund-table');const a=document.querySelector('.fund-table-area');return Math.round(t.getBoundingClientRect().width)+'/'+a.clientWidth;`;
const variants = (process.env.VARIANTS || "none").split("|");
it(`variants`, async () => {
  await service.reset(); await keyringClear("auth-session"); await waitUntilClosed(RETURN_PORT);
  const app = await startApp({ env: browser.env });
  await app.waitFor(`return !!document.querySelector('[data-testid="signed-out-screen"]');`, "so");
  await signIn(app, browser);
  await connectClassWithPassword(app); await selectOnly(app, [process.env.CODE || "EVE05"]); await waitForCount(app, process.env.COUNT || "9 entities");
  if (process.env.DIALOG) await openRowByKeyboard(app, "EVE05:EVESF0001");
  if (process.env.FOCUS) await app.execute(`document.querySelector(process.env.FOCUS).focus();`.replace("process.env.FOCUS", JSON.stringify(process.env.FOCUS)));
  if (process.env.MOVE) await app.execute(`document.getElementById("root").append(document.querySelector(".entity-modal-backdrop"));`);
  for (const v of variants) {
    await app.execute(`let s=document.getElementById('dbg'); if(!s){s=document.createElement('style');s.id='dbg';document.head.append(s);} s.textContent=${JSON.stringify(v === "none" ? "" : v)};`);
    const seen = [];
    for (let i = 0; i < 8; i++) {
      await resize(app, 1280, 800); await sleep(300);
      await app.execute(`window.__log=[];const a=document.querySelector('.fund-table-area');const t=document.querySelector('.fund-table');
        if(!window.__ro){window.__ro=new ResizeObserver(()=>window.__log.push([innerWidth,innerHeight,a.clientWidth,a.clientHeight,a.offsetWidth,a.offsetHeight,Math.round(t.getBoundingClientRect().width),Math.round(t.getBoundingClientRect().height)].join(',')));window.__ro.observe(a);window.__ro.observe(t);
        window.addEventListener('resize',()=>window.__log.push('resize '+innerWidth+'x'+innerHeight+' '+a.clientWidth+' '+Math.round(t.getBoundingClientRect().width)));}`);
      await resize(app, 920, 700); await sleep(500);
      seen.push(await app.execute(probe));

    }
    console.log("VARIANT", v, seen.join(" "));
  }
  await app.quit();
});
