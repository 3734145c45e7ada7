import { describe, expect, it } from "vitest";

import shared from "../../../../testdata/export-names.json";
import {
  cutUtf16Units,
  extensionForMime,
  mediaLinkTarget,
  safeNativeFileName,
  sanitizeExportName,
  uniqueExportName,
} from "./names";

interface NameCase {
  why: string;
  input: string;
  safe_filename: string;
  sanitizeExportName: string;
}

const cases = (shared as { cases: NameCase[] }).cases;
const codePoints = (text: string) => Array.from(text).length;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

describe("the name table shared with the native writer", () => {
  it.each(cases)("$why", ({ input, safe_filename, sanitizeExportName: expected }) => {
    expect(safeNativeFileName(input)).toBe(safe_filename);
    expect(sanitizeExportName(input)).toBe(expected);
    // The native writer keeps what the interface hands over.
    expect(safeNativeFileName(expected)).toBe(expected);
  });
});

// A small fixed generator, so a failing corpus name can be reproduced.
function* corpus(count: number): Generator<string> {
  const pieces = [
    "a", "Z", "é", "😀", " ", "  ", "\t", "\n", ".", "..", "/", "\\", ":", "*", "?", "\"", "<", ">", "|",
    "\u0000", "\u001f", "\u007f", "\u0085", "\u009f", "\u00a0", "\u2003", "\u3000", "\ufeff", "con", "LPT1", "nul.", "-",
    "x".repeat(30), "é".repeat(25),
  ];
  let seed = 20250304;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
  for (let i = 0; i < count; i += 1) {
    let text = "";
    const length = next() % 12;
    for (let j = 0; j < length; j += 1) text += pieces[next() % pieces.length];
    yield text;
  }
}

describe("over a generated corpus", () => {
  it("every interface name is a fixed point of the native rule, within 80 code points and well formed", () => {
    for (const input of corpus(2000)) {
      const names = new Set<string>();
      const name = sanitizeExportName(input);
      expect(safeNativeFileName(name), JSON.stringify(input)).toBe(name);
      expect(codePoints(name)).toBeLessThanOrEqual(80);
      expect(LONE_SURROGATE.test(name)).toBe(false);
      expect(safeNativeFileName(safeNativeFileName(input))).toBe(safeNativeFileName(input));
      // Suffixed names keep all three properties too.
      for (let copy = 0; copy < 3; copy += 1) {
        const unique = uniqueExportName(names, name);
        expect(safeNativeFileName(unique), JSON.stringify(input)).toBe(unique);
        expect(codePoints(unique)).toBeLessThanOrEqual(80);
      }
    }
  });

  it("a lone surrogate never reaches a name, and a pair is never cut in two", () => {
    expect(sanitizeExportName("scan\ud800.png")).toBe("scan\ufffd.png");
    expect(sanitizeExportName("a".repeat(79) + "😀")).toBe("a".repeat(79) + "😀");
    expect(cutUtf16Units("a".repeat(59) + "😀", 60)).toBe("a".repeat(59));
    expect(cutUtf16Units("a".repeat(58) + "😀", 60)).toBe("a".repeat(58) + "😀");
  });
});

describe("uniqueExportName", () => {
  it.each([
    { given: ["Scan.png", "scan.png"], expected: ["Scan.png", "scan-2.png"] },
    { given: [".env", ".env"], expected: [".env", ".env-2"] },
    { given: ["archive.tar.gz", "archive.tar.gz", "ARCHIVE.TAR.GZ"], expected: ["archive.tar.gz", "archive.tar-2.gz", "ARCHIVE.TAR-3.GZ"] },
    { given: ["Visit", "visit", "Visit-2"], expected: ["Visit", "visit-2", "Visit-2-2"] },
  ])("$given → $expected", ({ given, expected }) => {
    const names = new Set<string>();
    expect(given.map((name) => uniqueExportName(names, name))).toEqual(expected);
  });

  it("keeps a suffixed 80-code-point name within 80 by shortening the text before the suffix", () => {
    const names = new Set<string>();
    const long = "é".repeat(76) + ".pdf";
    expect(uniqueExportName(names, long)).toBe(long);
    expect(uniqueExportName(names, long)).toBe("é".repeat(74) + "-2.pdf");
    const bare = "b".repeat(80);
    uniqueExportName(names, bare);
    expect(uniqueExportName(names, bare)).toBe("b".repeat(78) + "-2");
  });
});

describe("extensionForMime", () => {
  it.each([
    ["image/png", "png"],
    ["image/jpeg", "jpg"],
    ["image/jpg", "jpg"],
    ["IMAGE/GIF", "gif"],
    ["image/webp", "webp"],
    ["image/svg+xml", "svg"],
    ["application/pdf", "pdf"],
    ["text/plain; charset=utf-8", "txt"],
    ["text/html", "html"],
    ["application/json", "json"],
    // first rule wins: "png" before "svg"
    ["image/svg+png", "png"],
    ["application/octet-stream", "bin"],
    ["", "bin"],
    [null, "bin"],
    [undefined, "bin"],
  ])("%s → %s", (mime, extension) => {
    expect(extensionForMime(mime)).toBe(extension);
  });
});

it("link targets are percent-encoded, parentheses too, so a CommonMark link holds them", () => {
  expect(mediaLinkTarget("Report Q1 (final).pdf")).toBe("media/Report%20Q1%20%28final%29.pdf");
  expect(mediaLinkTarget("scan.png")).toBe("media/scan.png");
  expect(mediaLinkTarget("Ärzte#1?.txt")).toBe("media/%C3%84rzte%231%3F.txt");
});
