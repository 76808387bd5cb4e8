// Request and page URLs. Paths are absolute, so under the URL standard's
// resolution only the scheme, host and port of a base take part: a path inside
// the base is replaced, not extended.
import { settings } from "./settings";

export type SignInFlow = "sign-in" | "sign-up";

function resolveAgainst(base: string, path: string): string {
  return new URL(path, `${base}/`).toString();
}

export function apiUrl(path: string, apiBaseUrl: string = settings.apiBaseUrl): string {
  return resolveAgainst(apiBaseUrl, path);
}

export function webUrl(path: string, webBaseUrl: string = settings.webBaseUrl): string {
  return resolveAgainst(webBaseUrl, path);
}

// The desktop sign-in page with its "flow" parameter set, replacing one already there.
export function desktopAuthUrl(flow: SignInFlow, pageUrl: string = settings.desktopAuthUrl): string {
  const url = new URL(pageUrl);
  url.searchParams.set("flow", flow);
  return url.toString();
}

// A value placed inside a path, such as a business code.
export function pathParameter(value: string): string {
  return encodeURIComponent(value);
}
