import { describe, expect, it } from "vitest";
import {
  BOOLEAN_EXPECTED_TEXT,
  NUMBER_EXPECTED_TEXT,
  detailsData,
  detailsDirty,
  editErrors,
  editedDetails,
  editedValue,
  fieldLabel,
  flattenDetailFields,
  fieldsAmongFirst,
  groupSections,
  isLockedField,
  setValueAtPath,
  type FieldKind,
} from "./fields";
import { readRecordJson, writeRecordJson } from "./detailsJson";

describe("fieldLabel", () => {
  it.each([
    ["FundDetails", "Fund Details"],
    ["fundId", "Fund ID"],
    ["websiteURL", "Website URL"],
    ["rse_licence", "RSE Licence"],
    ["ManagerABN", "Manager ABN"],
    ["Members[0]", "Members 0"],
    ["RSENumber", "Rsenumber"],
    ["value", "Value"],
    // The other upper-case words, runs of separators, digits before capitals.
    ["tfn-and_sfn", "TFN And SFN"],
    ["trustee__ID  no", "Trustee ID No"],
    ["Address2Line", "Address2 Line"],
    ["items[12][3]", "Items 12 3"],
    ["a[b]", "A[b]"],
    ["", ""],
    ["ÉcoleName", "École Name"],
  ])("%j gives %j", (name, label) => {
    expect(fieldLabel(name)).toBe(label);
  });
});

// Each field as [path, section, label, value, kind].
const rows = (data: unknown) => flattenDetailFields(data).map((f) => [f.path, f.section, f.label, f.value, f.kind]);

describe("flattenDetailFields", () => {
  it.each<[string, unknown, unknown[][]]>([
    [
      "a top-level text is a section of its own; an object's leaves gather in its section",
      { Name: "Smith Fund", FundDetails: { Code: "F1", Type: "SMSF" } },
      [
        ["Name", "Name", "Name", "Smith Fund", "string"],
        ["FundDetails.Code", "Fund Details", "Code", "F1", "string"],
        ["FundDetails.Type", "Fund Details", "Type", "SMSF", "string"],
      ],
    ],
    [
      "leaves three deep keep their own name; two address lines share a caption",
      { Contact: { Postal: { AddressLine: "1 King St" }, Street: { AddressLine: "2 Queen St" } } },
      [
        ["Contact.Postal.AddressLine", "Contact", "Address Line", "1 King St", "string"],
        ["Contact.Street.AddressLine", "Contact", "Address Line", "2 Queen St", "string"],
      ],
    ],
    [
      "lists are one JSON field; null is empty text; numbers and booleans as written",
      { Members: [{ Id: 1 }, "x"], Notes: null, Balance: 12.5, Tiny: 2.5e-7, Huge: 1.5e21, Active: false },
      [
        ["Members", "Members", "Members", '[{"Id":1},"x"]', "json"],
        ["Notes", "Notes", "Notes", "", "string"],
        ["Balance", "Balance", "Balance", "12.5", "number"],
        ["Tiny", "Tiny", "Tiny", "2.5e-7", "number"],
        ["Huge", "Huge", "Huge", "1.5e+21", "number"],
        ["Active", "Active", "Active", "false", "boolean"],
      ],
    ],
    ["an empty object gives no field", { Empty: {}, Deep: { Nothing: {} } }, []],
    ["a list as the data is the one field Value in General", [1, 2], [["value", "General", "Value", "[1,2]", "json"]]],
    ["a text as the data", "plain", [["value", "General", "Value", "plain", "string"]]],
    ["null as the data", null, [["value", "General", "Value", "", "string"]]],
    [
      "a name holding a dot or a backslash stays one member in the key",
      { "Auditor.Firm": "A", Auditor: { Firm: "B" }, "back\\slash": 1 },
      [
        ["Auditor\\.Firm", "Auditor.firm", "Auditor.firm", "A", "string"],
        ["Auditor.Firm", "Auditor", "Firm", "B", "string"],
        ["back\\\\slash", "Back\\slash", "Back\\slash", "1", "number"],
      ],
    ],
  ])("%s", (_name, data, expected) => {
    expect(rows(data)).toEqual(expected);
  });

  it("keeps the member names as a list, whatever they hold", () => {
    const [field] = flattenDetailFields({ "a.b": { "c.d": 1 } });
    expect(field.names).toEqual(["a.b", "c.d"]);
  });

  it("copes with 500 levels and 10,000 fields", () => {
    let deep: unknown = "bottom";
    for (let i = 0; i < 500; i++) deep = { [`L${i}`]: deep };
    const [field] = flattenDetailFields(deep);
    expect(field.names).toHaveLength(500);
    expect(field.section).toBe("L499");
    const wide = Object.fromEntries(Array.from({ length: 10_000 }, (_, i) => [`f${i}`, i]));
    expect(flattenDetailFields(wide)).toHaveLength(10_000);
  });
});

describe("detailsData", () => {
  it.each<[string, unknown, unknown]>([
    ["the Data object when there is one", { Data: { A: 1 }, SchemaVersion: 3 }, { A: 1 }],
    ["the details themselves when Data is a list", { Data: [1] }, { Data: [1] }],
    ["the details themselves when Data is null", { Data: null, B: 2 }, { Data: null, B: 2 }],
    ["a list unchanged", [1, 2], [1, 2]],
  ])("%s", (_name, details, data) => {
    expect(detailsData(details)).toEqual(data);
  });
});

describe("groupSections", () => {
  it("orders sections by their first field and keeps field order", () => {
    const fields = flattenDetailFields({ B: { x: 1 }, A: 2, C: { y: 3, z: 4 } });
    expect(groupSections(fields).map((s) => [s.title, s.fields.map((f) => f.label)])).toEqual([
      ["B", ["X"]],
      ["A", ["A"]],
      ["C", ["Y", "Z"]],
    ]);
  });

  // A dialog that has laid out the record's first `count` fields shows this many of each section.
  it.each<[number, number[]]>([
    [0, [0, 0, 0]],
    [1, [1, 0, 0]],
    [2, [1, 1, 0]],
    [3, [2, 1, 0]],
    [5, [3, 1, 1]],
    [6, [3, 1, 2]],
    [99, [3, 1, 2]],
  ])("the first %i fields hold %j of each section", (count, shown) => {
    // Sections interleaved in the list: B A B B C C.
    const fields = ["B", "A", "B", "B", "C", "C"].map((section, i) => ({ ...flattenDetailFields({ [section]: i })[0], path: `f${i}` }));
    const sections = groupSections(fields);
    expect(sections.map((s) => [s.title, s.places])).toEqual([
      ["B", [0, 2, 3]],
      ["A", [1]],
      ["C", [4, 5]],
    ]);
    expect(sections.map((s) => fieldsAmongFirst(s, count))).toEqual(shown);
  });
});

describe("isLockedField", () => {
  it.each<[string[], boolean]>([
    [["Link", "Url"], true],
    [["Link", "Deep", "Id"], true],
    [["Link"], true],
    [["FundDetails", "Code"], true],
    [["FundDetails", "Name"], false],
    [["FundDetails", "Code", "Inner"], false],
    [["Linked", "Url"], false],
    [["Link.Url"], false],
    [["Other", "Link"], false],
  ])("%j: %s", (names, locked) => {
    expect(isLockedField({ names })).toBe(locked);
  });
});

// An edited text read back by its field's kind: the value written, or the
// message that stops the save (the text as typed is never written in place of
// a number, a boolean or JSON).
describe("editedValue", () => {
  const value = (written: unknown) => ({ value: JSON.stringify(written) });
  const refused = (message: string) => ({ message });
  it.each<[FieldKind, string, { value: string } | { message: string }]>([
    // Numbers: a decimal with sign, fraction and exponent, blanks around it; blank reads as 0.
    ["number", "1250000.50", value(1250000.5)],
    ["number", " 1e3 ", value(1000)],
    ["number", "-12.50", value(-12.5)],
    ["number", "+.5", value(0.5)],
    ["number", "2.5E-7", value(2.5e-7)],
    ["number", "", value(0)],
    ["number", "   ", value(0)],
    ["number", "1,250,000.50", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "$1250", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "€12", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "1 250", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "12abc", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "0x10", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "1e", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "NaN", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "Infinity", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "-Infinity", refused(NUMBER_EXPECTED_TEXT)],
    ["number", "1e400", refused(NUMBER_EXPECTED_TEXT)],
    // Booleans: true or false in any letter case, blanks around them ignored.
    ["boolean", "true", value(true)],
    ["boolean", "TRUE", value(true)],
    ["boolean", "False", value(false)],
    ["boolean", " true ", value(true)],
    ["boolean", "ture", refused(BOOLEAN_EXPECTED_TEXT)],
    ["boolean", "yes", refused(BOOLEAN_EXPECTED_TEXT)],
    ["boolean", "1", refused(BOOLEAN_EXPECTED_TEXT)],
    ["boolean", "", refused(BOOLEAN_EXPECTED_TEXT)],
    // JSON: lists and objects that parse; the reader's reason for those that do not.
    ["json", '[1,{"a":2}]', value([1, { a: 2 }])],
    ["json", '{"a":[true,null]}', value({ a: [true, null] })],
    ["json", "[]", value([])],
    ["json", "null", value(null)],
    ["json", '["Ann","Bo"', refused("Enter valid JSON: array item or end of array ']' expected but reached the end of the text.")],
    ["json", "[1,2,]", refused("Enter valid JSON: array item expected but got ']' at character 6.")],
    ["json", "{a:1}", refused("Enter valid JSON: quoted object key expected but got 'a' at character 2.")],
    ["json", "[1,2]]", refused("Enter valid JSON: expected end of input but got ']' at character 6.")],
    ["json", "", refused("Enter valid JSON: JSON value expected but reached the end of the text.")],
    // Texts are written as typed.
    ["string", " kept as typed ", value(" kept as typed ")],
    ["string", "1,250,000.50", value("1,250,000.50")],
    ["string", "", value("")],
  ])("%s %j", (kind, text, expected) => {
    const reading = editedValue(kind, text);
    expect(reading.ok ? { value: writeRecordJson(reading.value) } : { message: reading.message }).toEqual(expected);
  });
});

describe("setValueAtPath", () => {
  it.each<[string, Record<string, unknown>, string[], Record<string, unknown>]>([
    ["sets an existing member", { a: { b: 1 } }, ["a", "b"], { a: { b: "v" } }],
    ["makes missing intermediates", {}, ["a", "b", "c"], { a: { b: { c: "v" } } }],
    ["replaces intermediates that are not objects", { a: 5, x: 1 }, ["a", "b"], { a: { b: "v" }, x: 1 }],
    ["replaces a list on the way", { a: [1] }, ["a", "b"], { a: { b: "v" } }],
    ["writes a dotted name as one member", { "a.b": 1, a: { b: 2 } }, ["a.b"], { "a.b": "v", a: { b: 2 } }],
  ])("%s", (_name, target, names, expected) => {
    setValueAtPath(target, names, "v");
    expect(target).toEqual(expected);
  });

  it("writes a member named __proto__ as data, never the prototype", () => {
    const target = JSON.parse('{"__proto__": {"polluted": 1}}') as Record<string, unknown>;
    setValueAtPath(target, ["__proto__", "polluted"], 2);
    expect(JSON.stringify(target)).toBe('{"__proto__":{"polluted":2}}');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(target)).toBe(Object.prototype);
  });
});

describe("editedDetails", () => {
  const data = {
    FundDetails: { Code: "F1", Name: "Old", Size: 3, Active: true },
    Link: { Url: "https://class.example/f1" },
    "Auditor.Firm": "Old firm",
    Auditor: { Firm: "Nested firm" },
    Notes: null,
    Empty: {},
    Members: [1],
  };
  const fields = flattenDetailFields(data);
  const saved = (edits: Record<string, string>) => {
    const result = editedDetails(data, fields, edits);
    if (!result.ok) throw new Error(`refused: ${JSON.stringify(result.errors)}`);
    return result.data as Record<string, unknown>;
  };

  it("writes only edited fields that are not locked, by their kind, into a copy", () => {
    const edits = {
      "FundDetails.Code": "HACK",
      "Link.Url": "https://evil.example",
      "FundDetails.Name": "New",
      "FundDetails.Size": "",
      "FundDetails.Active": "FALSE",
      "Auditor\\.Firm": "New firm",
      Members: "[1, 2]",
    };
    expect(JSON.parse(writeRecordJson(saved(edits)))).toEqual({
      FundDetails: { Code: "F1", Name: "New", Size: 0, Active: false },
      Link: { Url: "https://class.example/f1" },
      "Auditor.Firm": "New firm",
      Auditor: { Firm: "Nested firm" },
      Notes: null,
      Empty: {},
      Members: [1, 2],
    });
    expect(data.FundDetails.Name).toBe("Old");
  });

  it("a null left alone stays null; edited it is text", () => {
    expect(saved({}).Notes).toBeNull();
    expect(saved({ Notes: "" }).Notes).toBe("");
  });

  it("refuses the whole save, naming every field whose edit does not read as its kind", () => {
    const edits = {
      "FundDetails.Name": "New",
      "FundDetails.Size": "1,250,000.50",
      "FundDetails.Active": "ture",
      Members: "[1, 2",
      // A locked field is never written, so never read either.
      "FundDetails.Code": "not checked",
    };
    const result = editedDetails(data, fields, edits);
    expect(result).toEqual({
      ok: false,
      errors: {
        "FundDetails.Size": NUMBER_EXPECTED_TEXT,
        "FundDetails.Active": BOOLEAN_EXPECTED_TEXT,
        Members: "Enter valid JSON: array item or end of array ']' expected but reached the end of the text.",
      },
    });
    expect(Object.keys(editErrors(fields, edits))).toEqual(["FundDetails.Size", "FundDetails.Active", "Members"]);
  });

  it.each<[string, unknown, Record<string, string>, unknown]>([
    ["a list edited as valid JSON", [1, 2], { value: '{"a":1}' }, { a: 1 }],
    ["a text", "old", { value: "new" }, "new"],
    ["null edited", null, { value: "x" }, "x"],
    ["a list not edited", [1, 2], {}, [1, 2]],
  ])("data that is no object: %s becomes the whole new data", (_name, value, edits, expected) => {
    const result = editedDetails(value, flattenDetailFields(value), edits);
    expect(result.ok && writeRecordJson(result.data)).toBe(JSON.stringify(expected));
  });

  it("data that is no object: a list edited as invalid JSON is refused", () => {
    expect(editedDetails([1, 2], flattenDetailFields([1, 2]), { value: "[1," })).toMatchObject({ ok: false, errors: { value: expect.stringMatching(/^Enter valid JSON: /) } });
  });
});

describe("detailsDirty", () => {
  const fields = flattenDetailFields({ Name: "A", Size: 2 });
  it.each<[string, Record<string, string>, boolean]>([
    ["no edits", {}, false],
    ["an edit that differs", { Name: "B" }, true],
    ["an edit typed back to the loaded text", { Name: "A", Size: "2" }, false],
    ["an edit emptied", { Size: "" }, true],
    ["an edit of a path the record has no field for", { Other: "x" }, false],
  ])("%s: %s", (_name, edits, dirty) => {
    expect(detailsDirty(fields, edits)).toBe(dirty);
  });
  it("is false without a record", () => {
    expect(detailsDirty(null, { Name: "B" })).toBe(false);
  });
});

describe("numbers keep every digit from the read to the save", () => {
  // As the service writes it: a big integer, a float with a two-digit exponent, trailing zeros.
  const text = '{"Big":9007199254740993,"Ratio":2.5e-07,"Cover":1.5e+21,"Price":1.50,"Neg":-0,"Name":"A","List":[18446744073709551617,0.1]}';
  const record = readRecordJson(text);
  const fields = flattenDetailFields(record);
  const saved = (edits: Record<string, string>) => {
    const result = editedDetails(record, fields, edits);
    if (!result.ok) throw new Error(`refused: ${JSON.stringify(result.errors)}`);
    return writeRecordJson(result.data);
  };

  it.each([
    ["Big", "9007199254740993", "number"],
    ["Ratio", "2.5e-7", "number"],
    ["Cover", "1.5e+21", "number"],
    ["Price", "1.5", "number"],
    ["Neg", "0", "number"],
    ["List", "[18446744073709551617,0.1]", "json"],
  ])("%s is shown as %s", (path, value, kind) => {
    expect(fields.find((f) => f.path === path)).toMatchObject({ value, kind });
  });

  it("members the user did not edit are written back as they arrived", () => {
    expect(saved({ Name: "B" })).toBe(text.replace('"Name":"A"', '"Name":"B"'));
    // Typing the shown text back is an edit of the same value.
    expect(saved({ Big: "9007199254740993" })).toBe(text);
  });

  it.each([
    ["Big", "9007199254740993123", '"Big":9007199254740993123'],
    ["Big", " +0009007199254740995 ", '"Big":9007199254740995'],
    ["Big", "-12345678901234567890.5e3", '"Big":-12345678901234567890.5e3'],
    ["Price", "0.30000000000000001", '"Price":0.30000000000000001'],
    ["Price", "+.5", '"Price":0.5'],
    ["Price", "5.", '"Price":5'],
    ["List", "[9007199254740993, 1]", '"List":[9007199254740993,1]'],
  ])("an edit of %s to %j is written as %s", (path, typed, written) => {
    expect(saved({ [path]: typed })).toContain(written);
  });
});
