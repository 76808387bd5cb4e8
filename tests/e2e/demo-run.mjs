// The headless half of `make run`: opens the console on the virtual display,
// saves a screenshot of it, signs in as the demo user through a scripted
// browser on the local service's sign-in page (scripts/run.sh starts the
// service on 127.0.0.1:8787 with demo data), and saves a screenshot of the
// signed-in console.
import { makeFakeBrowser } from "./fake-browser.mjs";
import { startApp } from "./harness.mjs";
import { DEMO_EMAIL } from "./service.mjs";
import { signIn } from "./steps.mjs";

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
} catch (error) {
  console.error(`run: ${error.message}`);
  const events = browser.events();
  if (events.length) console.error(`run: the scripted browser did: ${JSON.stringify(events)}`);
  process.exitCode = 1;
} finally {
  await app?.quit();
  browser.remove();
}
