import { describe, expect, it } from "vitest";

import { formatRelativeTime, parseServerTime } from "./serverTime";

describe("parseServerTime", () => {
  it.each([
    { text: "2025-03-04T10:00:00Z", iso: "2025-03-04T10:00:00.000Z" },
    { text: "2025-03-04T10:00:00.123456Z", iso: "2025-03-04T10:00:00.123Z" },
    { text: "2025-03-04T12:00:00+02:00", iso: "2025-03-04T10:00:00.000Z" },
    { text: "2025-03-04t10:00:00-01:30", iso: "2025-03-04T11:30:00.000Z" },
    { text: "2025-03-04 10:00:00", iso: "2025-03-04T10:00:00.000Z" },
  ])("reads $text", ({ text, iso }) => {
    expect(parseServerTime(text)?.toISOString()).toBe(iso);
  });

  it.each(["", "yesterday", "2025-03-04", "2025-02-30 10:00:00", "2025-13-01T00:00:00Z", "2025-03-04T24:00:00Z", "2025-03-04T10:00:00+25:00"])(
    "refuses %j",
    (text) => {
      expect(parseServerTime(text)).toBeNull();
    },
  );
});

describe("formatRelativeTime", () => {
  const now = Date.UTC(2025, 2, 10, 12, 0, 0);
  const ago = (ms: number) => new Date(now - ms).toISOString();

  it.each([
    { name: "30 s", text: ago(30_000), label: "just now" },
    { name: "a time in the future", text: ago(-3_600_000), label: "just now" },
    { name: "90 s", text: ago(90_000), label: "1m ago" },
    { name: "59 min", text: ago(59 * 60_000 + 59_000), label: "59m ago" },
    { name: "5 h", text: ago(5 * 3_600_000), label: "5h ago" },
    { name: "25 h", text: ago(25 * 3_600_000), label: "1d ago" },
    { name: "6 days 23 h", text: ago(167 * 3_600_000), label: "6d ago" },
    { name: "a zone-less time, read as UTC", text: "2025-03-10 11:58:00", label: "2m ago" },
    { name: "text that is no date", text: "not a date", label: "not a date" },
  ])("$name", ({ text, label }) => {
    expect(formatRelativeTime(text, now)).toBe(label);
  });

  it("shows the date from 7 days on", () => {
    const eightDays = new Date(now - 8 * 86_400_000);
    const label = formatRelativeTime(eightDays.toISOString(), now);
    expect(label).toBe(eightDays.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" }));
    expect(label).toContain("2025");
  });
});
