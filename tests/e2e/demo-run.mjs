// The headless half of `make run`: opens the console on the virtual display
// and saves a screenshot of it.
import { startApp } from "./harness.mjs";

const app = await startApp();
try {
  await app.waitFor("const r = document.getElementById('root'); return r && r.children.length > 0;", "the console");
  await new Promise((resolve) => setTimeout(resolve, 500));
  const file = await app.screenshot("run-console");
  console.log(`run: screenshot of the console saved to ${file}`);
} finally {
  await app.quit();
}
