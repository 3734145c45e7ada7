import { describe, expect, it, vi } from "vitest";

import { composeExportEmail, EMAIL_CLIENT_FAILED, folderOf } from "./composeExportEmail";
import { defaultFileName } from "./defaultFileName";

function opener(failures: { openPath?: string; openUrl?: string } = {}) {
  const order: string[] = [];
  const fail = (text: string | undefined) => (text === undefined ? Promise.resolve(null) : Promise.reject(text));
  return {
    order,
    openPath: vi.fn((path: string) => (order.push(`path ${path}`), fail(failures.openPath))),
    openUrl: vi.fn((url: string) => (order.push(`url ${url.slice(0, 7)}`), fail(failures.openUrl))),
  };
}

describe("composeExportEmail", () => {
  it("reveals the folder first, then opens a mail naming the file", async () => {
    const shell = opener();
    await composeExportEmail("/Users/staff/Exports/Visit.pdf", false, shell);
    expect(shell.order).toEqual(["path /Users/staff/Exports", "url mailto:"]);
    const url = new URL(shell.openUrl.mock.calls[0]![0]);
    expect(url.href.startsWith("mailto:?subject=From%20Velmora%3A%20Visit.pdf&body=")).toBe(true);
    expect(url.searchParams.get("subject")).toBe("From Velmora: Visit.pdf");
    expect(url.searchParams.get("body")!.split("\n")).toEqual([
      "Attached: Visit.pdf",
      "",
      "Path: /Users/staff/Exports/Visit.pdf",
      "",
      "(If your email client didn't attach the file automatically, drag",
      "it in from the folder that just opened.)",
    ]);
  });

  it("a folder that will not open only warns; a mail program that will not open fails with the help text", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const pathFails = opener({ openPath: "opener.open_path: not a folder: x" });
    await composeExportEmail("C:\\Exports\\x.pdf", false, pathFails);
    expect(pathFails.order).toEqual(["path C:\\Exports", "url mailto:"]);
    expect(warn.mock.calls.map((call) => call[0])).toEqual([expect.stringContaining("[ExportModal.composeEmail] openPath failed")]);

    await expect(composeExportEmail("/e/out", true, opener({ openUrl: "refused" }))).rejects.toThrow(EMAIL_CLIENT_FAILED);
    expect(EMAIL_CLIENT_FAILED).toBe(
      "Could not open your email client. Set a default mail app in your OS settings, or drag the file from the folder we opened into a new email manually.",
    );
    expect(error.mock.calls.map((call) => call[0])).toEqual([expect.stringContaining("[ExportModal.composeEmail] openUrl(mailto:) failed")]);
  });
});

it.each([
  { path: "/Users/staff/Exports/Visit.pdf", isFolder: false, folder: "/Users/staff/Exports" },
  { path: "/Users/staff/Exports", isFolder: true, folder: "/Users/staff/Exports" },
  { path: "C:\\Users\\staff\\Visit.pdf", isFolder: false, folder: "C:\\Users\\staff" },
  { path: "Visit.pdf", isFolder: false, folder: "Visit.pdf" },
  { path: "/Visit.pdf", isFolder: false, folder: "/Visit.pdf" },
])("the folder of $path (folder: $isFolder) is $folder", ({ path, isFolder, folder }) => {
  expect(folderOf(path, isFolder)).toBe(folder);
});

describe("defaultFileName", () => {
  const day = new Date(Date.UTC(2025, 2, 4, 23, 30));
  it.each([
    { name: "a docket with forbidden characters", scope: { kind: "notebook", id: 1, name: "A/B: C" }, format: "pdf", expected: "A_B_ C-2025-03-04.pdf" },
    { name: "an empty note title", scope: { kind: "note", id: "n", title: "" }, format: "markdown_file", expected: "note-2025-03-04.md" },
    { name: "a note as e-mail", scope: { kind: "note", id: "n", title: 'x"y|z' }, format: "email_pdf", expected: "x_y_z-2025-03-04.pdf" },
    { name: "the library", scope: { kind: "vault" }, format: "pdf", expected: "velmora-vault-2025-03-04.pdf" },
    { name: "a docket without a name", scope: { kind: "notebook", id: 1, name: "" }, format: "pdf", expected: "velmora-2025-03-04.pdf" },
    { name: "a long emoji title, cut without a broken pair", scope: { kind: "note", id: "n", title: "é" + "😀".repeat(40) }, format: "pdf", expected: "é" + "😀".repeat(29) + "-2025-03-04.pdf" },
  ] as const)("$name → $expected", ({ scope, format, expected }) => {
    expect(defaultFileName(scope, format, day)).toBe(expected);
  });
});
