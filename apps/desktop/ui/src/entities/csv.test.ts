import { describe, expect, it } from "vitest";
import { BYTE_ORDER_MARK, csvText } from "./csv";

describe("CSV text", () => {
  it.each<[string, string[][], string]>([
    ["plain fields, one record per line, each ending with CRLF", [["Name", "Code"], ["Alpha Fund", "F1"]], "Name,Code\r\nAlpha Fund,F1\r\n"],
    ["a comma: quoted", [["Smith, Jones & Co"]], '"Smith, Jones & Co"\r\n'],
    ["double quotes: doubled inside quotes", [['The "Blue" Fund']], '"The ""Blue"" Fund"\r\n'],
    ["line breaks stay inside the quoted field", [["line one\nline two", "a\r\nb"]], '"line one\nline two","a\r\nb"\r\n'],
    ["empty fields stay empty", [["", "x", ""]], ",x,\r\n"],
    ["= starts a formula: prefixed with '", [["=HYPERLINK(\"http://x\",\"y\")"]], '"\'=HYPERLINK(""http://x"",""y"")"\r\n'],
    ["+ and - start formulas too", [["+61 2 9999", "-5+3"]], "'+61 2 9999,'-5+3\r\n"],
    ["@ starts a function call", [["@SUM(A1)"]], "'@SUM(A1)\r\n"],
    ["a leading tab", [["\t=1"]], "'\t=1\r\n"],
    ["a leading carriage return: prefixed, then quoted", [["\r=1"]], "\"'\r=1\"\r\n"],
    ["the signs elsewhere in a field are plain text", [["A=B", "x-y", "a@b.c"]], "A=B,x-y,a@b.c\r\n"],
    ["non-Latin text as it is", [["Фонд Ωμέγα", "基金", "صندوق"]], "Фонд Ωμέγα,基金,صندوق\r\n"],
    ["characters beyond the basic plane kept whole", [["Fund 🌱"]], "Fund 🌱\r\n"],
    ["half a surrogate pair becomes U+FFFD", [["bad \uD83C end", "\uDF31x"]], "bad \uFFFD end,\uFFFDx\r\n"],
    ["no records: the byte order mark alone", [], ""],
  ])("%s", (_name, records, body) => {
    const text = csvText(records);
    expect(text.startsWith(BYTE_ORDER_MARK)).toBe(true);
    expect(text.slice(BYTE_ORDER_MARK.length)).toBe(body);
  });

  it("the byte order mark is the UTF-8 one, once, at the start", () => {
    const bytes = new TextEncoder().encode(csvText([["Ünïcode"]]));
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes)).toBe("\uFEFFÜnïcode\r\n");
  });
});
