import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { addLeaveGuard, inputQuiet, inputSettle, keysIn } from "./leaveGuard";

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
  await vi.advanceTimersByTimeAsync(10_000);
});
afterEach(() => {
  vi.useRealTimers();
});

const key = (letter: string) => window.dispatchEvent(new KeyboardEvent("keydown", { key: letter }));

describe("the window's close", () => {
  it.each([
    { name: "nothing typed just before: at once", keysAfterClose: [], guardAfterMs: 0 },
    { name: "keys still arriving: after they stop", keysAfterClose: [50, 120, 200], guardAfterMs: 200 + inputQuiet.quietMs },
    { name: "keys that never stop: at the bound", keysAfterClose: Array.from({ length: 40 }, (_, i) => i * 100), guardAfterMs: inputQuiet.boundMs },
  ])("runs the leave guards with every key that came in: $name", async ({ keysAfterClose, guardAfterMs }) => {
    const typed: string[] = [];
    // The user types up to just before the close, as the keys still in flight show.
    if (keysAfterClose.length > 0) {
      typed.push("x");
      key("x");
    }
    await vi.advanceTimersByTimeAsync(40);
    let seen: string | null = null;
    let guardAt = -1;
    const start = performance.now();
    const remove = addLeaveGuard(async () => {
      seen = typed.join("");
      guardAt = performance.now() - start;
    });
    keysAfterClose.forEach((at, index) =>
      setTimeout(() => {
        typed.push(String(index % 10));
        key(String(index % 10));
      }, at),
    );
    const closed = window.velmoraBeforeClose!();
    await vi.advanceTimersByTimeAsync(inputQuiet.boundMs + 5_000);
    await expect(closed).resolves.toBe(true);
    remove();
    expect(guardAt).toBeGreaterThanOrEqual(guardAfterMs);
    expect(guardAt).toBeLessThanOrEqual(Math.max(guardAfterMs, 1) + 20);
    if (guardAfterMs < inputQuiet.boundMs) expect(seen).toBe(typed.join(""));
  });
});

describe("the window's close with the keys counted", () => {
  // The native window's count of the keys the page received, as its script keeps it.
  let seen = 0;
  const count = () => {
    seen += 1;
  };
  beforeEach(() => {
    seen = 0;
    window.addEventListener("keydown", count, { capture: true });
    Object.defineProperty(window, "velmoraKeysSeen", { get: () => seen, configurable: true });
  });
  afterEach(() => {
    window.removeEventListener("keydown", count, { capture: true });
    delete (window as { velmoraKeysSeen?: number }).velmoraKeysSeen;
  });

  it.each([
    { name: "every key already in: at once", sent: 1, keysAfterClose: [], guardAfterMs: 0 },
    // Gaps longer than the quiet wait: only the count knows more are coming.
    { name: "slow keys still on their way: after the last", sent: 4, keysAfterClose: [400, 900, 1_400], guardAfterMs: 1_400 + inputSettle.quietMs },
    { name: "keys that never arrive: at the bound", sent: 3, keysAfterClose: [], guardAfterMs: keysIn.boundMs },
  ])("runs the leave guards with every key the window handed over: $name", async ({ sent, keysAfterClose, guardAfterMs }) => {
    const typed = ["x"];
    key("x");
    await vi.advanceTimersByTimeAsync(1_000);
    let shown: string | null = null;
    let guardAt = -1;
    const start = performance.now();
    const remove = addLeaveGuard(async () => {
      shown = typed.join("");
      guardAt = performance.now() - start;
    });
    keysAfterClose.forEach((at, index) =>
      setTimeout(() => {
        typed.push(String(index));
        key(String(index));
      }, at),
    );
    const closed = window.velmoraBeforeClose!(sent);
    await vi.advanceTimersByTimeAsync(keysIn.boundMs + 5_000);
    await expect(closed).resolves.toBe(true);
    remove();
    expect(guardAt).toBeGreaterThanOrEqual(guardAfterMs);
    expect(guardAt).toBeLessThanOrEqual(guardAfterMs + keysIn.pollMs + 20);
    expect(shown).toBe(typed.join(""));
  });
});
