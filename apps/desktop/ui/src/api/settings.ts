// Endpoint settings compiled into the console at build time.
import { resolveEndpointSettings, type EndpointOverrides, type EndpointSettings } from "./endpoints";

export type { EndpointSettings };

declare const __ORVANE_ENDPOINT_OVERRIDES__: EndpointOverrides;

export const settings: EndpointSettings = resolveEndpointSettings(
  typeof __ORVANE_ENDPOINT_OVERRIDES__ === "undefined" ? {} : __ORVANE_ENDPOINT_OVERRIDES__,
);
