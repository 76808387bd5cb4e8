import { describe, expect, it } from "vitest";
import { classifyErrorResponse, parseErrorBody, type ErrorBody } from "./classify";
import { INVITE_ACCESS_DENIED_TEXT, STEP_UP_REQUIRED_TEXT } from "./errors";

const EXPIRED = "caller's expired message";

describe("classifyErrorResponse", () => {
  it.each<[string, number, ErrorBody, string, string]>([
    ["bare 401 without body", 401, {}, "AuthenticationRequiredError", EXPIRED],
    ["401 'Unauthorized.'", 401, { error: "Unauthorized." }, "AuthenticationRequiredError", EXPIRED],
    ["401 'Unauthorized' with blanks around", 401, { error: "  Unauthorized " }, "AuthenticationRequiredError", EXPIRED],
    ["401 with a blank error", 401, { error: "   " }, "AuthenticationRequiredError", EXPIRED],
    ["401 bare text beats the step-up code", 401, { error: "Unauthorized", code: "step_up_required" }, "AuthenticationRequiredError", EXPIRED],
    ["401 without error beats the step-up code", 401, { code: "step_up_required" }, "AuthenticationRequiredError", EXPIRED],
    ["401 with another text is a plain error", 401, { error: "Token expired at 10:00" }, "Error", "Token expired at 10:00"],
    ["401 'unauthorized' in lower case is not bare", 401, { error: "unauthorized" }, "Error", "unauthorized"],
    ["step-up code at any status", 400, { code: "step_up_required", error: "Sign in again first" }, "StepUpRequiredError", "Sign in again first"],
    ["step-up code without error gives the default", 409, { code: "step_up_required" }, "StepUpRequiredError", STEP_UP_REQUIRED_TEXT],
    ["403 naming 'Recent sign-in'", 403, { error: "Recent sign-in required." }, "StepUpRequiredError", "Recent sign-in required."],
    ["403 with 'recent sign-in' in lower case only", 403, { error: "recent sign-in required" }, "Error", "recent sign-in required"],
    ["'Recent sign-in' outside 403 is plain", 400, { error: "Recent sign-in required." }, "Error", "Recent sign-in required."],
    ["403 invite-only in any case", 403, { error: "This app is INVITE-ONLY" }, "InviteAccessDeniedError", INVITE_ACCESS_DENIED_TEXT],
    ["403 invite with request access", 403, { error: "Invite needed: request access" }, "InviteAccessDeniedError", INVITE_ACCESS_DENIED_TEXT],
    ["403 with the word invite only", 403, { error: "Your invite was sent" }, "Error", "Your invite was sent"],
    ["403 not approved for this app", 403, { error: "Account not approved for this app." }, "InviteAccessDeniedError", INVITE_ACCESS_DENIED_TEXT],
    ["invite wording outside 403 is plain", 401, { error: "invite-only" }, "Error", "invite-only"],
    ["403 other text", 403, { error: "Forbidden business" }, "Error", "Forbidden business"],
    ["500 without error", 500, {}, "Error", "Request failed with 500"],
    ["error that is not text counts as absent", 422, { error: { detail: "x" } }, "Error", "Request failed with 422"],
    ["blank error counts as absent", 502, { error: "  " }, "Error", "Request failed with 502"],
  ])("%s", (_name, status, body, kind, message) => {
    const error = classifyErrorResponse(status, body, EXPIRED);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe(kind);
    expect(error.message).toBe(message);
  });
});

describe("parseErrorBody", () => {
  it.each([
    ["blank", "  \n", {}],
    ["HTML", "<html><body>Bad gateway</body></html>", {}],
    ["a JSON list", "[1,2]", {}],
    ["JSON null", "null", {}],
    ["an object", '{"error":"No","code":"x"}', { error: "No", code: "x" }],
  ])("%s", (_name, text, expected) => {
    expect(parseErrorBody(text)).toEqual(expected);
  });
});
