import { readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { mixedTiptapVersions } from "./tiptapVersions";

const lock = (packages: Record<string, string>) =>
  JSON.stringify({ packages: Object.fromEntries(Object.entries(packages).map(([path, version]) => [path, { version }])) });

describe("one version of each editor toolkit package", () => {
  it.each<{ name: string; packages: Record<string, string>; mixed: string[] }>([
    {
      name: "one version everywhere",
      packages: { "node_modules/@tiptap/core": "3.35.2", "node_modules/@tiptap/pm": "3.35.2", "node_modules/react": "18.3.1" },
      mixed: [],
    },
    {
      name: "a nested second copy",
      packages: {
        "node_modules/@tiptap/core": "3.35.2",
        "node_modules/@tiptap/extension-table/node_modules/@tiptap/core": "3.20.0",
        "node_modules/@tiptap/pm": "3.35.2",
      },
      mixed: ["@tiptap/core: 3.20.0, 3.35.2"],
    },
  ])("$name", ({ packages, mixed }) => {
    expect(mixedTiptapVersions(lock(packages))).toEqual(mixed);
  });

  it("holds for the committed lock file", () => {
    const text = readFileSync(join(__dirname, "..", "package-lock.json"), "utf8");
    expect(mixedTiptapVersions(text)).toEqual([]);
    expect(text).toContain('"node_modules/@tiptap/core"');
  });
});
