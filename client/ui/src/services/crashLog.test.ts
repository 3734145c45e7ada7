import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CRASH_LOG_KEY, dumpVelmoraCrashes, recordCrash } from "./crashLog";

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

const place = { filename: "http://127.0.0.1/assets/index.js", lineno: 10, colno: 4 };

describe("recordCrash", () => {
  it("keeps the newest 50 of 60, oldest first", () => {
    for (let i = 0; i < 60; i++) recordCrash("window.error", new Error(`boom${i}`), place);
    const entries = dumpVelmoraCrashes();
    expect(entries).toHaveLength(50);
    expect(entries[0]!.message).toBe("boom10");
    expect(entries[49]!.message).toBe("boom59");
  });

  it.each([
    {
      name: "a window error with its place",
      kind: "window.error" as const,
      value: Object.assign(new Error("boom"), { stack: "Error: boom\n    at x" }),
      extra: place,
      expected: { kind: "window.error", message: "boom", stack: "Error: boom\n    at x", ...place },
    },
    {
      name: "a rejection with an Error",
      kind: "unhandledrejection" as const,
      value: Object.assign(new TypeError("nope"), { stack: "TypeError: nope" }),
      extra: undefined,
      expected: { kind: "unhandledrejection", message: "nope", stack: "TypeError: nope" },
    },
    {
      name: "a rejection with a plain value has no stack key",
      kind: "unhandledrejection" as const,
      value: 404,
      extra: undefined,
      expected: { kind: "unhandledrejection", message: "404" },
    },
  ])("$name", ({ kind, value, extra, expected }) => {
    vi.useFakeTimers({ now: new Date("2026-03-01T08:15:02.045Z"), toFake: ["Date"] });
    recordCrash(kind, value, extra);
    vi.useRealTimers();
    const [entry] = dumpVelmoraCrashes();
    expect(entry).toStrictEqual({
      ...expected,
      ts: "2026-03-01T08:15:02.045Z",
      url: window.location.href,
      userAgent: navigator.userAgent,
    });
  });

  it.each([
    { name: "not JSON", stored: "{oops" },
    { name: "JSON but not a list", stored: '{"kind":"window.error"}' },
    { name: "JSON null", stored: "null" },
  ])("starts a fresh list when the stored value is $name", ({ stored }) => {
    localStorage.setItem(CRASH_LOG_KEY, stored);
    recordCrash("unhandledrejection", "later");
    expect(dumpVelmoraCrashes().map((entry) => entry.message)).toEqual(["later"]);
  });

  it.each([
    { name: "reading", method: "getItem" as const },
    { name: "writing", method: "setItem" as const },
  ])("stays silent when storage fails while $name", ({ method }) => {
    vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    expect(() => recordCrash("window.error", new Error("x"), place)).not.toThrow();
  });
});

describe("dumpVelmoraCrashes", () => {
  it("answers an empty list when nothing was recorded", () => {
    expect(dumpVelmoraCrashes()).toEqual([]);
  });

  it("throws the parse error for a corrupt stored value", () => {
    localStorage.setItem(CRASH_LOG_KEY, "{oops");
    expect(() => dumpVelmoraCrashes()).toThrow(SyntaxError);
  });
});
