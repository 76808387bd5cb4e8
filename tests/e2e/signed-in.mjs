// The start and the end shared by the suites that work signed in.
//
//   const world = await startSignedIn({ classConnected: true });
//   // world.service, world.browser, world.app
//   await endSignedIn(world);
//
// The start: the local service with demo data, the scripted browser as the
// default browser, an empty keyring, the app, and the demo user signed in
// through the service's page (and Class connected with the demo account when
// asked). The end leaves the next suite a clean start: the user signed out,
// the app, the service and the browser gone, nothing in the keyring.
import { makeFakeBrowser } from "./fake-browser.mjs";
import { sleep } from "./harness.mjs";
import { DEMO_EMAIL, keyringClear, requireKeyring, startService } from "./service.mjs";
import { connectClassWithPassword, openApp, signIn, signOut } from "./steps.mjs";

export async function startSignedIn({
  email = DEMO_EMAIL,
  classConnected = false,
  serviceArgs = [],
  // Runs before the app starts: GTK settings for the browser's environment, answers the service gives.
  prepare = async (_world) => undefined,
} = {}) {
  requireKeyring();
  const world = { service: null, browser: null, app: null, email: null };
  try {
    world.service = await startService({ args: serviceArgs });
    world.browser = makeFakeBrowser();
    await keyringClear("auth-session");
    await prepare(world);
    world.app = await openApp(world.browser);
    world.email = await signIn(world.app, world.browser, { email });
    if (classConnected) await connectClassWithPassword(world.app);
  } catch (error) {
    await endSignedIn(world).catch(() => undefined);
    throw error;
  }
  return world;
}

export async function endSignedIn({ app, service, browser }) {
  try {
    if (app && (await app.present("signed-in-screen"))) {
      if (await app.present("entity-details")) await app.click("entity-details-close");
      await signOut(app);
      // The sign-out page opens in the scripted browser; let it finish before its folder goes.
      for (const deadline = Date.now() + 5000; Date.now() < deadline; await sleep(100)) {
        if (browser.opened().some((url) => url.includes("/desktop-signout"))) break;
      }
      await sleep(500);
    }
  } finally {
    // Whatever happened above, nothing of the suite outlives it.
    await app?.quit();
    await service?.stop();
    browser?.remove();
    await keyringClear("auth-session");
  }
}
