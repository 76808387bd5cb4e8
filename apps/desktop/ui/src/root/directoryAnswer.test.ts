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
      leftOut: 0,
    });
    const full = {
      businesses: [alpha],
      reconnectRequiredBusinesses: [{ businessCode: "BET02", businessName: "Beta Partners" }],
      activeBusiness: { businessCode: "ALP01", businessName: "Alpha Holdings" },
    };
    expect(readBusinessDirectory(full)).toEqual({ ...full, leftOut: 0 });
    expect(readBusinessDirectory({ businesses: many(MAX_DIRECTORY_SIZE) }).businesses).toHaveLength(MAX_DIRECTORY_SIZE);
  });

  it.each<[string, unknown[], string[], number]>([
    ["an entry that is not a record", [alpha, "BET02"], ["ALP01"], 1],
    ["an entry without a code", [{ ...alpha, businessCode: undefined }, beta], ["BET02"], 1],
    ["a code that is a number", [{ ...alpha, businessCode: 7 }, beta], ["BET02"], 1],
    ["a blank code", [{ ...alpha, businessCode: "  " }, beta], ["BET02"], 1],
    ["an empty name", [alpha, { ...beta, businessName: "" }], ["ALP01"], 1],
    ["no permissions", [alpha, { ...beta, permissions: undefined }], ["ALP01"], 1],
    ["a permission that is a text", [{ ...beta, permissions: { canReadFunds: "true", canUpdateFunds: false } }, alpha], ["ALP01"], 1],
    ["a code listed again: the first stays", [alpha, beta, { ...alpha, businessName: "Other" }], ["ALP01", "BET02"], 1],
    ["every entry unusable", [null, 1, {}], [], 3],
  ])("leaves out %s and counts it", (_name, businesses, codes, leftOut) => {
    const directory = readBusinessDirectory({ businesses });
    expect(directory.businesses.map((b) => b.businessCode)).toEqual(codes);
    expect(directory.leftOut).toBe(leftOut);
  });

  it("keeps the first entries up to what the console can show and counts the rest as left out", () => {
    const directory = readBusinessDirectory({ businesses: many(MAX_DIRECTORY_SIZE + 7) });
    expect(directory.businesses).toHaveLength(MAX_DIRECTORY_SIZE);
    expect(directory.leftOut).toBe(7);
  });

  it.each<[string, unknown, unknown]>([
    ["grants to reconnect that are not a list", { reconnectRequiredBusinesses: "BET02" }, { reconnectRequiredBusinesses: [], activeBusiness: null }],
    ["a grant to reconnect without a code", { reconnectRequiredBusinesses: [{ businessName: "Beta" }, { businessCode: "BET02", businessName: "Beta" }] }, { reconnectRequiredBusinesses: [{ businessCode: "BET02", businessName: "Beta" }] }],
    ["an active business that is a text", { activeBusiness: "ALP01" }, { activeBusiness: null }],
  ])("passes over %s", (_name, members, expected) => {
    expect(readBusinessDirectory({ businesses: [alpha], ...(members as object) })).toMatchObject({ businesses: [alpha], leftOut: 0, ...(expected as object) });
  });

  it.each<[string, unknown]>([
    ["an answer that is a list", [alpha]],
    ["no businesses member", { reconnectRequiredBusinesses: [] }],
    ["businesses not a list", { businesses: { ALP01: alpha } }],
    ["nothing", null],
  ])("refuses %s: it holds no list of businesses", (_name, answer) => {
    expect(() => readBusinessDirectory(answer)).toThrow(new MalformedAnswerError("The business list from the service could not be used: it has no list of businesses."));
  });
});
