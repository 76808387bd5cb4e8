/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// Endpoint overrides are fixed when the application is built: the shell's CMake
// configuration passes them in the environment (see apps/desktop/shell/CMakeLists.txt).
// An unset or blank override leaves the console's built-in default in place
// (src/api/endpoints.ts decides), so unit tests and the dev server use the local profile.
const override = (name: string) => process.env[name] ?? "";

const overrides = {
  apiBaseUrl: override("ORVANE_API_BASE_URL"),
  webBaseUrl: override("ORVANE_WEB_BASE_URL"),
  desktopAuthUrl: override("ORVANE_SIGN_IN_URL"),
  privacyUrl: override("ORVANE_PRIVACY_URL"),
  termsUrl: override("ORVANE_TERMS_URL"),
  supportEmail: override("ORVANE_SUPPORT_EMAIL"),
  profile: override("ORVANE_PROFILE"),
};

export default defineConfig({
  define: { __ORVANE_ENDPOINT_OVERRIDES__: JSON.stringify(overrides) },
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
