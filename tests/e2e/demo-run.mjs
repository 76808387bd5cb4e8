// The headless half of `make run`: opens the console on the virtual display,
// saves a screenshot of it, signs in as the demo user through a scripted
// browser on the local service's sign-in page (scripts/run.sh starts the
// service on 127.0.0.1:8787 with demo data), connects the demo Class account
// with its username and password, selects "Delta Advisory Group" and saves a
// screenshot at each step: what the console is for, shown.
import { makeFakeBrowser } from "./fake-browser.mjs";
import { startApp } from "./harness.mjs";
import { DEMO_EMAIL } from "./service.mjs";
import { connectClassWithPassword, selectOnly, signIn, waitForCount } from "./steps.mjs";

// The service reads the demo account's Class password from its environment, as run.sh starts it.
const CLASS_PASSWORD = process.env.ORVANE_SERVICE_DEMO_CLASS_PASSWORD || "demo";

const browser = makeFakeBrowser();
let app;
try {
  app = await startApp({ env: browser.env });
  await app.waitFor("const r = document.getElementById('root'); return r && r.children.length > 0;", "the console");
  await new Promise((resolve) => setTimeout(resolve, 500));
  const file = await app.screenshot("run-console");
  console.log(`run: screenshot of the console saved to ${file}`);

  const email = await signIn(app, browser, { email: DEMO_EMAIL });
  const signedIn = await app.screenshot("run-signed-in");
  console.log(`run: signed in as ${email}; screenshot saved to ${signedIn}`);

  await connectClassWithPassword(app, { username: "demo", password: CLASS_PASSWORD });
  await selectOnly(app, ["DEL04"]);
  await waitForCount(app, "5000 entities", 30000);
  // Wide enough for the business selector and the entity list side by side, the workspace in view.
  await app.session.command("POST", "/window/rect", { width: 1280, height: 860 });
  await app.waitFor("return window.innerWidth === 1280;", "the wider window", 10000);
  await app.execute(`document.querySelector('[data-testid="workspace"]').scrollIntoView({ block: "start" });`);
  const delta = await app.screenshot("run-delta-advisory-group");
  console.log(`run: Class connected, "Delta Advisory Group" selected with its 5000 entities; screenshot saved to ${delta}`);
} catch (error) {
  console.error(`run: ${error.message}`);
  const events = browser.events();
  if (events.length) console.error(`run: the scripted browser did: ${JSON.stringify(events)}`);
  process.exitCode = 1;
} finally {
  await app?.quit();
  browser.remove();
}
