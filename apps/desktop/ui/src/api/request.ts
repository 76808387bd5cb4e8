// The request wrapper every API call except the sign-in code exchange goes through.
import { classifyErrorResponse, parseErrorBody } from "./classify";
import { AUTHENTICATION_REQUIRED_TEXT, DESKTOP_SIGN_IN_EXPIRED_TEXT } from "./errors";

export type Transport = (input: string, init: RequestInit) => Promise<Response>;

// Bound late, and called on the global object, as WebKit requires of fetch.
export const defaultTransport: Transport = (input, init) => globalThis.fetch(input, init);

export interface ApiRequestOptions extends Omit<RequestInit, "method" | "body" | "headers"> {
  method?: string;
  body?: string;
  headers?: HeadersInit;
  authExpiredMessage?: string;
  // false: a successful answer's body is not read and the result is an empty
  // record, for requests whose success says all (the account deletion).
  readSuccessBody?: boolean;
  // Reads a successful answer's body text (default JSON.parse).
  parseBody?: (text: string) => unknown;
}

export type ApiRecord = Record<string, unknown>;

// What a signed-in request needs of the session: its bearer token.
export interface BearerSession {
  accessToken: string;
}

export async function apiRequest<T = ApiRecord>(
  url: string,
  accessToken: string,
  options: ApiRequestOptions = {},
  transport: Transport = defaultTransport,
): Promise<T> {
  const {
    authExpiredMessage = AUTHENTICATION_REQUIRED_TEXT,
    readSuccessBody = true,
    parseBody = JSON.parse,
    method,
    body,
    headers: extraHeaders,
    ...rest
  } = options;
  const hasBody = body !== undefined && body !== "";

  const headers = new Headers({ Authorization: `Bearer ${accessToken}` });
  if (hasBody) headers.set("Content-Type", "application/json");
  new Headers(extraHeaders).forEach((value, name) => headers.set(name, value));

  const response = await transport(url, {
    ...rest,
    method: (method ?? "GET").toUpperCase(),
    headers,
    ...(hasBody ? { body } : {}),
    cache: "no-store",
  });

  if (response.status === 204 || response.status === 205) return {} as T;
  if (response.ok && !readSuccessBody) return {} as T;

  const text = await response.text();
  if (!response.ok) {
    throw classifyErrorResponse(response.status, parseErrorBody(text), authExpiredMessage);
  }
  if (text.trim() === "") return {} as T;
  return parseBody(text) as T;
}

export function sessionRequest<T = ApiRecord>(
  url: string,
  session: BearerSession,
  options: Omit<ApiRequestOptions, "authExpiredMessage"> = {},
  transport: Transport = defaultTransport,
): Promise<T> {
  return apiRequest<T>(url, session.accessToken, { ...options, authExpiredMessage: DESKTOP_SIGN_IN_EXPIRED_TEXT }, transport);
}
