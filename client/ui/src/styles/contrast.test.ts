// Text colours against the fills they sit on, read from the style sheet's own
// theme tokens, so a token change that makes text unreadable fails here.

import { readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

const sheet = readFileSync(join(__dirname, "index.css"), "utf8");

/** The hex tokens of one theme block; the dark block overrides the light one. */
function tokens(theme: "light" | "dark"): Map<string, string> {
  const block = (selector: RegExp) => {
    const start = sheet.search(selector);
    const body = sheet.slice(sheet.indexOf("{", start) + 1, sheet.indexOf("}", start));
    return [...body.matchAll(/(--[\w-]+):\s*(#[0-9a-fA-F]{6})\s*;/g)].map((match) => [match[1]!, match[2]!] as const);
  };
  const values = new Map(block(/:root,\s*\[data-theme="light"\]/));
  if (theme === "dark") for (const [name, value] of block(/\[data-theme="dark"\]\s*\{/)) values.set(name, value);
  return values;
}

function luminance(hex: string): number {
  const channel = (offset: number) => {
    const value = parseInt(hex.slice(offset, offset + 2), 16) / 255;
    return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

// Normal-size text needs 4.5:1 (WCAG AA).
describe.each(["light", "dark"] as const)("the %s theme", (theme) => {
  it.each([
    { text: "--text-on-accent", fill: "--accent", where: "primary buttons, the chat header, the open chat tab" },
    { text: "--text-on-accent", fill: "--accent-strong", where: "a primary button under the pointer" },
    { text: "--text-on-dark", fill: "--bg-sidebar", where: "the sidebar, the top bar and the toast" },
    { text: "--text-primary", fill: "--bg-elevated", where: "dialogs and menus" },
  ])("$text on $fill ($where) reads at 4.5:1 or better", ({ text, fill }) => {
    const values = tokens(theme);
    expect(contrast(values.get(text)!, values.get(fill)!)).toBeGreaterThanOrEqual(4.5);
  });
});
