import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  idleLockMs,
  initTheme,
  readIdleLockMinutes,
  readSectionCollapsed,
  readTheme,
  readViewMode,
  setIdleLockMinutes,
  SETTINGS_CHANGED_EVENT,
  SIDEBAR_COLLAPSED_KEY,
  storeTheme,
  writeSectionCollapsed,
  writeViewMode,
} from "./preferences";

beforeEach(() => localStorage.clear());
afterEach(() => document.documentElement.removeAttribute("data-theme"));

function storageThrows(): void {
  for (const method of ["getItem", "setItem"] as const) {
    vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
  }
}

/** Counts the settings events of each test of the calling describe block. */
function countSettingsEvents(): { count: () => number } {
  let seen = 0;
  const listener = () => void seen++;
  beforeEach(() => {
    seen = 0;
    window.addEventListener(SETTINGS_CHANGED_EVENT, listener);
  });
  afterEach(() => window.removeEventListener(SETTINGS_CHANGED_EVENT, listener));
  return { count: () => seen };
}

describe("idle lock period", () => {
  it.each([
    { name: "absent", stored: null, minutes: 15 },
    { name: "a value not offered", stored: "20", minutes: 15 },
    { name: "leading digits", stored: "30abc", minutes: 30 },
    { name: "no digits", stored: "abc", minutes: 15 },
    { name: "the longest choice", stored: "60", minutes: 60 },
    { name: "the shortest choice", stored: "5", minutes: 5 },
  ])("$name reads as $minutes", ({ stored, minutes }) => {
    if (stored !== null) localStorage.setItem("velmora.idleLockMinutes", stored);
    expect(readIdleLockMinutes()).toBe(minutes);
    expect(idleLockMs()).toBe(minutes * 60_000);
  });

  it("a stored 60 gives 3,600,000 ms", () => {
    localStorage.setItem("velmora.idleLockMinutes", "60");
    expect(idleLockMs()).toBe(3_600_000);
  });

  it("falls back to 15 when storage throws", () => {
    storageThrows();
    expect(readIdleLockMinutes()).toBe(15);
  });

  const events = countSettingsEvents();
  it.each([
    { name: "a working store", broken: false },
    { name: "a store that throws", broken: true },
  ])("announces each change exactly once with $name", ({ broken }) => {
    if (broken) storageThrows();
    setIdleLockMinutes(30);
    expect(events.count()).toBe(1);
    if (!broken) expect(localStorage.getItem("velmora.idleLockMinutes")).toBe("30");
  });
});

describe("theme", () => {
  const events = countSettingsEvents();
  it.each([
    { name: "dark", stored: "dark", theme: "dark" },
    { name: "capitalised", stored: "Dark", theme: "light" },
    { name: "absent", stored: null, theme: "light" },
  ])("$name reads as $theme and is applied to the root element", ({ stored, theme }) => {
    if (stored !== null) localStorage.setItem("velmora.theme", stored);
    expect(initTheme()).toBe(theme);
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
  });

  it("is stored without announcing anything", () => {
    storeTheme("dark");
    expect(readTheme()).toBe("dark");
    expect(events.count()).toBe(0);
  });

  it("reads light and stores nothing when storage throws", () => {
    storageThrows();
    expect(() => storeTheme("dark")).not.toThrow();
    expect(readTheme()).toBe("light");
  });
});

describe("sidebar sections", () => {
  it.each([
    { name: "absent", stored: null, notebooks: false },
    { name: "exactly true", stored: '{"notebooks":true,"tags":false}', notebooks: true },
    { name: "a truthy non-boolean", stored: '{"notebooks":"true"}', notebooks: false },
    { name: "invalid JSON", stored: "{nope", notebooks: false },
    { name: "JSON that is not an object", stored: "7", notebooks: false },
  ])("$name reads as collapsed=$notebooks", ({ stored, notebooks }) => {
    if (stored !== null) localStorage.setItem(SIDEBAR_COLLAPSED_KEY, stored);
    expect(readSectionCollapsed("notebooks")).toBe(notebooks);
  });

  it("updates one member and keeps the other", () => {
    writeSectionCollapsed("tags", true);
    writeSectionCollapsed("notebooks", false);
    expect(JSON.parse(localStorage.getItem(SIDEBAR_COLLAPSED_KEY)!)).toEqual({ tags: true, notebooks: false });
    expect(readSectionCollapsed("tags")).toBe(true);
  });

  it("leaves an unreadable stored value as it is", () => {
    localStorage.setItem(SIDEBAR_COLLAPSED_KEY, "{nope");
    writeSectionCollapsed("tags", true);
    expect(localStorage.getItem(SIDEBAR_COLLAPSED_KEY)).toBe("{nope");
    expect(readSectionCollapsed("tags")).toBe(false);
  });
});

describe("view mode", () => {
  it.each([
    { name: "list", stored: "list", mode: "list" },
    { name: "upper case", stored: "LIST", mode: "card" },
    { name: "absent", stored: null, mode: "card" },
  ])("$name reads as $mode", ({ stored, mode }) => {
    if (stored !== null) localStorage.setItem("velmora.viewMode", stored);
    expect(readViewMode()).toBe(mode);
  });

  it("round-trips a written mode", () => {
    writeViewMode("list");
    expect(readViewMode()).toBe("list");
  });
});
