// The console's endpoint settings: built-in defaults, replaced by the overrides
// the build passes in. Base URLs lose their trailing slashes; the sign-in page
// URL keeps them, since it is a full page address.

export interface EndpointSettings {
  apiBaseUrl: string;
  webBaseUrl: string;
  desktopAuthUrl: string;
  privacyUrl: string;
  termsUrl: string;
  supportEmail: string;
  profile: string;
}

export type EndpointOverrides = Partial<Record<keyof EndpointSettings, string | undefined>>;

// The local service of the development profile.
const DEFAULT_API_BASE_URL = "http://127.0.0.1:8787";
const DEFAULT_WEB_BASE_URL = "http://127.0.0.1:8787";

export const BUILT_IN_DEFAULTS: EndpointSettings = {
  apiBaseUrl: DEFAULT_API_BASE_URL,
  webBaseUrl: DEFAULT_WEB_BASE_URL,
  desktopAuthUrl: `${DEFAULT_WEB_BASE_URL}/desktop-auth`,
  privacyUrl: `${DEFAULT_WEB_BASE_URL}/privacy`,
  termsUrl: `${DEFAULT_WEB_BASE_URL}/terms`,
  supportEmail: "support@orvane.test",
  profile: "local",
};

function chosen(override: string | undefined, fallback: string): string {
  const trimmed = override?.trim() ?? "";
  return trimmed === "" ? fallback : trimmed;
}

function withoutTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

export function resolveEndpointSettings(
  overrides: EndpointOverrides,
  defaults: EndpointSettings = BUILT_IN_DEFAULTS,
): EndpointSettings {
  return {
    apiBaseUrl: withoutTrailingSlashes(chosen(overrides.apiBaseUrl, defaults.apiBaseUrl)),
    webBaseUrl: withoutTrailingSlashes(chosen(overrides.webBaseUrl, defaults.webBaseUrl)),
    desktopAuthUrl: chosen(overrides.desktopAuthUrl, defaults.desktopAuthUrl),
    privacyUrl: chosen(overrides.privacyUrl, defaults.privacyUrl),
    termsUrl: chosen(overrides.termsUrl, defaults.termsUrl),
    supportEmail: chosen(overrides.supportEmail, defaults.supportEmail),
    profile: chosen(overrides.profile, defaults.profile),
  };
}
