// Endpoint settings compiled into the console at build time.
export interface EndpointSettings {
  apiBaseUrl: string;
  webBaseUrl: string;
  desktopAuthUrl: string;
  privacyUrl: string;
  termsUrl: string;
  supportEmail: string;
  profile: string;
}

declare const __ORVANE_SETTINGS__: EndpointSettings;

export const settings: EndpointSettings = __ORVANE_SETTINGS__;
