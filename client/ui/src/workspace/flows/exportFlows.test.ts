import { describe, expect, it, vi } from "vitest";

import type { ExportScope } from "../export/exportFormats";
import { pickExportDestination, runExport, type ExportPorts } from "./exportFlows";

function fakePorts(picked: unknown = "/x/chosen") {
  const calls: string[] = [];
  const ports: ExportPorts = {
    api: {
      exportNote: vi.fn(async (id: string, dest: string, format: string) => (calls.push(`exportNote ${id} ${dest} ${format}`), { destination: dest, kind: format })),
      exportNotebook: vi.fn(async (id: number, dest: string, format: string) => (calls.push(`exportNotebook ${id} ${dest} ${format}`), { destination: dest, notes_exported: 3 })),
      exportMarkdown: vi.fn(async (dest: string) => (calls.push(`exportMarkdown ${dest}`), { destination: dest, notes_exported: 12 })),
      pdfExportAvailable: vi.fn(async () => true),
    } as unknown as ExportPorts["api"],
    openDialog: vi.fn(async (options) => (calls.push(`open ${JSON.stringify(options)}`), picked)) as unknown as ExportPorts["openDialog"],
    saveDialog: vi.fn(async (options) => (calls.push(`save ${options?.filters?.[0]?.name}`), picked)) as unknown as ExportPorts["saveDialog"],
  };
  return { ports, calls };
}

const note: ExportScope = { kind: "note", id: "n-1", title: "Visit" };
const notebook: ExportScope = { kind: "notebook", id: 7, name: "SMITH, John" };
const vault: ExportScope = { kind: "vault" };

describe("the run", () => {
  it.each([
    { name: "a note as Markdown", scope: note, pdf: false, call: "exportNote n-1 /d markdown", message: "markdown → /d" },
    { name: "a note as PDF", scope: note, pdf: true, call: "exportNote n-1 /d pdf", message: "pdf → /d" },
    { name: "a docket as a folder", scope: notebook, pdf: false, call: "exportNotebook 7 /d markdown_folder", message: "3 note(s) → /d" },
    { name: "a docket as PDF", scope: notebook, pdf: true, call: "exportNotebook 7 /d pdf", message: "3 note(s) → /d" },
    { name: "everything", scope: vault, pdf: false, call: "exportMarkdown /d", message: "12 note(s) → /d" },
  ])("$name", async ({ scope, pdf, call, message }) => {
    const { ports, calls } = fakePorts();
    expect(await runExport(ports, scope, "/d", pdf, () => undefined)).toBe(message);
    expect(calls).toEqual([call]);
  });
});

describe("the destination", () => {
  it.each([
    { name: "a folder from the folder picker", format: "markdown_folder" as const, picked: "/x/out", call: 'open {"directory":true,"multiple":false}', answer: "/x/out" },
    { name: "a Markdown file from the save dialog", format: "markdown_file" as const, picked: "/x/a.md", call: "save Markdown", answer: "/x/a.md" },
    { name: "a PDF from the save dialog", format: "pdf" as const, picked: "/x/a.pdf", call: "save PDF", answer: "/x/a.pdf" },
    { name: "nothing when the user cancels", format: "pdf" as const, picked: null, call: "save PDF", answer: null },
    { name: "nothing when a picker answers a list", format: "markdown_folder" as const, picked: ["/a", "/b"], call: 'open {"directory":true,"multiple":false}', answer: null },
  ])("$name", async ({ format, picked, call, answer }) => {
    const { ports, calls } = fakePorts(picked);
    expect(await pickExportDestination(ports, note, format)).toBe(answer);
    expect(calls).toEqual([call]);
  });
});
