import { describe, expect, it } from "vitest";

import { ApiRequestError } from "../services/rest/ApiRequestError";
import { errorText, formatBytes, looksLikePatientName, pruneToVisible } from "./format";

describe("formatBytes", () => {
  it.each([
    [999, "999 B"],
    [1_000, "1.0 KB"],
    [999_999, "1000.0 KB"],
    [1_000_000, "1.0 MB"],
    [999_999_999, "1000.0 MB"],
    [1_500_000_000, "1.50 GB"],
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
  ])("%s → %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("looksLikePatientName", () => {
  it.each([
    ["SMITH, John", true],
    ["SMITH John 12345", true],
    ["John Smith 12345", true],
    ["AB, C", true],
    ["O-NEIL ,Mary", true],
    ["  SMITH, John  ", true],
    ["john smith 12345", false],
    ["John Smith 12", false],
    ["Smith, John", false],
    ["Inbox", false],
    ["ABC", false],
    ["12345", false],
    ["John smith 12345", false],
    // Only ASCII capitals count: the server's classifier reads names the same way.
    ["ÉMILE, Jean", false],
    ["Émile Dubois 12345", false],
  ])("%j → %s", (name, expected) => {
    expect(looksLikePatientName(name)).toBe(expected);
  });
});

it("pruneToVisible keeps only chosen ids still on screen, in chosen order", () => {
  expect(pruneToVisible(["c", "x", "a"], ["a", "b", "c"])).toEqual(["c", "a"]);
  expect(pruneToVisible([7, 9], [1, 2])).toEqual([]);
});

describe("errorText", () => {
  const foreignRequestError = Object.assign(new Error("conflict: name taken"), { name: "ApiRequestError", status: 409, code: "conflict" });
  it.each([
    ["a request failure", new ApiRequestError(409, "conflict", "conflict: name taken"), "Error: conflict: name taken"],
    ["a request failure from a module loaded twice", foreignRequestError, "Error: conflict: name taken"],
    ["a plain Error", new Error("boom"), "Error: boom"],
    ["a native failure string", "not available yet: open_attachment_in_default_app", "not available yet: open_attachment_in_default_app"],
    ["a network TypeError", new TypeError("Failed to fetch"), "TypeError: Failed to fetch"],
  ])("%s", (_name, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});
