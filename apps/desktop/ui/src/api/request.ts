// The request wrapper every API call except the sign-in code exchange goes through.
import { classifyErrorResponse, parseErrorBody } from "./classify";
import {
  AUTHENTICATION_REQUIRED_TEXT,
  DESKTOP_SIGN_IN_EXPIRED_TEXT,
  RequestTimedOutError,
  ServiceUnreachableError,
} from "./errors";

export type Transport = (input: string, init: RequestInit) => Promise<Response>;

// Bound late, and called on the global object, as WebKit requires of fetch.
export const defaultTransport: Transport = (input, init) => globalThis.fetch(input, init);

// A request without its whole answer after this long is abandoned.
export const REQUEST_TIME_LIMIT_MS = 30_000;

export interface Answer {
  response: Response;
  // The body, unless it was not read.
  text: string;
}

// Sends one request and reads its answer within the time limit. A transport
// failure (the fetch rejected, the body broke off) fails with
// ServiceUnreachableError and the transport's text goes to the log; no answer
// in time aborts the request and fails with RequestTimedOutError, so a late
// answer changes nothing. `readBody` decides from the status whether the body
// is read.
export function fetchWithin(
  transport: Transport,
  url: string,
  init: RequestInit,
  readBody: (response: Response) => boolean = () => true,
  limitMs: number = REQUEST_TIME_LIMIT_MS,
): Promise<Answer> {
  const controller = new AbortController();
  const callerSignal = init.signal;
  if (callerSignal) {
    if (callerSignal.aborted) controller.abort(callerSignal.reason);
    else callerSignal.addEventListener("abort", () => controller.abort(callerSignal.reason), { once: true });
  }
  return new Promise<Answer>((resolve, reject) => {
    const timer = setTimeout(() => {
      controller.abort();
      reject(new RequestTimedOutError());
    }, limitMs);
    (async () => {
      const response = await transport(url, { ...init, signal: controller.signal });
      return { response, text: readBody(response) ? await response.text() : "" };
    })().then(
      (answer) => {
        clearTimeout(timer);
        resolve(answer);
      },
      (failure: unknown) => {
        clearTimeout(timer);
        if (callerSignal?.aborted) return reject(failure);
        console.warn(`orvane: ${init.method ?? "GET"} ${new URL(url).pathname} could not be sent or answered: ${String(failure)}`);
        reject(new ServiceUnreachableError(failure));
      },
    );
  });
}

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

  const { response, text } = await fetchWithin(
    transport,
    url,
    { ...rest, method: (method ?? "GET").toUpperCase(), headers, ...(hasBody ? { body } : {}), cache: "no-store" },
    (answer) => answer.status !== 204 && answer.status !== 205 && (!answer.ok || readSuccessBody),
  );

  if (response.status === 204 || response.status === 205) return {} as T;
  if (response.ok && !readSuccessBody) return {} as T;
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
