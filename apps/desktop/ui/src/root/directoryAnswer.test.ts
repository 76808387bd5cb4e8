import { describe, expect, it } from "vitest";
import { MalformedAnswerError } from "../api/answers";
import { MAX_DIRECTORY_SIZE, readBusinessDirectory } from "./directoryAnswer";

const alpha = { businessCode: "ALP01", businessName: "Alpha Holdings", permissions: { canReadFunds: true, canUpdateFunds: true } };
const beta = { businessCode: "BET02", businessName: "Beta Partners", permissions: { canReadFunds: true, canUpdateFunds: false } };
const many = (count: number) =>
  Array.from({ length: count }, (_, i) => ({ ...alpha, businessCode: `B${i}`, businessName: `Business ${i}` }));

describe("readBusinessDirectory", () => {
  it("reads a well-formed answer, with an absent grant list and active business", () => {
    expect(readBusinessDirectory({ businesses: [alpha, beta] })).toEqual({
      businesses: [alpha, beta],
      reconnectRequiredBusinesses: [],
      activeBusiness: null,
    });
    const full = {
      businesses: [alpha],
      reconnectRequiredBusinesses: [{ businessCode: "BET02", businessName: "Beta Partners" }],
      activeBusiness: { businessCode: "ALP01", businessName: "Alpha Holdings" },
    };
    expect(readBusinessDirectory(full)).toEqual(full);
    expect(readBusinessDirectory({ businesses: many(MAX_DIRECTORY_SIZE) }).businesses).toHaveLength(MAX_DIRECTORY_SIZE);
  });

  const prefix = "The business list from the service could not be used: ";
  it.each<[string, unknown, string]>([
    ["an answer that is a list", [alpha], "the answer is not a record"],
    ["no businesses member", { reconnectRequiredBusinesses: [] }, "it has no list of businesses"],
    ["businesses not a list", { businesses: { ALP01: alpha } }, "it has no list of businesses"],
    ["an entry that is not a record", { businesses: [alpha, "BET02"] }, "business 2 is not a record"],
    ["an entry without a code", { businesses: [{ ...alpha, businessCode: undefined }] }, "business 1 has no business code"],
    ["a code that is a number", { businesses: [{ ...alpha, businessCode: 7 }] }, "business 1 has no business code"],
    ["a blank code", { businesses: [{ ...alpha, businessCode: "  " }] }, "business 1 has no business code"],
    ["an empty name", { businesses: [alpha, { ...beta, businessName: "" }] }, "business 2 (BET02) has no name"],
    ["a name of blanks", { businesses: [{ ...beta, businessName: "   " }] }, "business 1 (BET02) has no name"],
    ["no permissions", { businesses: [{ ...beta, permissions: undefined }] }, "business 1 (BET02) has no readable permissions"],
    [
      "a permission that is a text",
      { businesses: [{ ...beta, permissions: { canReadFunds: "true", canUpdateFunds: false } }] },
      "business 1 (BET02) has no readable permissions",
    ],
    ["a duplicate code", { businesses: [alpha, beta, { ...alpha, businessName: "Other" }] }, "the business code ALP01 appears more than once"],
    [
      "10,000 entries",
      { businesses: many(10_000) },
      `it lists 10000 businesses, more than the ${MAX_DIRECTORY_SIZE} the console can show`,
    ],
    ["grants to reconnect that are not a list", { businesses: [alpha], reconnectRequiredBusinesses: "BET02" }, "its grants to reconnect are not a list"],
    ["a grant to reconnect without a code", { businesses: [alpha], reconnectRequiredBusinesses: [{ businessName: "Beta" }] }, "grant to reconnect 1 is not a business reference"],
    ["an active business that is a text", { businesses: [alpha], activeBusiness: "ALP01" }, "its active business is not a business reference"],
  ])("refuses %s", (_name, answer, reason) => {
    let thrown: unknown;
    try {
      readBusinessDirectory(answer);
    } catch (failure) {
      thrown = failure;
    }
    expect(thrown).toBeInstanceOf(MalformedAnswerError);
    expect((thrown as Error).message).toBe(`${prefix}${reason}.`);
  });
});
