// Answers of the service that the console cannot use. A successful response
// whose body breaks the record it should hold fails its request with a
// MalformedAnswerError, a plain error whose message says what was wrong, so the
// operation shows it like any other failure and keeps its state as it was.

export class MalformedAnswerError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "MalformedAnswerError";
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Hosts that name this machine, as the URL standard serialises them.
const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

// The links the shell's `open_url` opens: https anywhere, http only on this machine.
export function isSecureLink(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return false;
  }
  return url.protocol === "https:" || (url.protocol === "http:" && LOCAL_HOSTS.has(url.hostname));
}
