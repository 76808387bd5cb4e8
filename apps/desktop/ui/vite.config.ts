/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// Endpoint settings are fixed when the application is built: the shell's CMake
// configuration passes them in the environment (see apps/desktop/shell/CMakeLists.txt).
// Without them (unit tests, the dev server) the local profile applies.
const setting = (name: string, fallback: string) => process.env[name] ?? fallback;

const settings = {
  apiBaseUrl: setting("ORVANE_API_BASE_URL", "http://127.0.0.1:8787"),
  webBaseUrl: setting("ORVANE_WEB_BASE_URL", "http://127.0.0.1:8787"),
  desktopAuthUrl: setting("ORVANE_SIGN_IN_URL", "http://127.0.0.1:8787/desktop-auth"),
  privacyUrl: setting("ORVANE_PRIVACY_URL", "http://127.0.0.1:8787/privacy"),
  termsUrl: setting("ORVANE_TERMS_URL", "http://127.0.0.1:8787/terms"),
  supportEmail: setting("ORVANE_SUPPORT_EMAIL", "support@orvane.test"),
  profile: setting("ORVANE_PROFILE", "local"),
};

export default defineConfig({
  define: { __ORVANE_SETTINGS__: JSON.stringify(settings) },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
