// The facade's export members on a fake endpoint table and a fake shell.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { facadeFor } from "../../testSupport/facade";
import { deferred, type RestAnswers } from "../../testSupport/fakeRestApi";
import { installFakeShell, removeFakeShell, type ShellAnswer } from "../../testSupport/fakeShell";
import { makeAttachment, makeListItem, makeNote, makeNotebook } from "../../testSupport/records";
import type { ExportNote, ExportNotebook, ExportVault } from "../native";
import { ApiRequestError } from "../rest/ApiRequestError";
import type { Attachment, Note } from "../rest/wire";
import type { ExportProgress } from "./exports";

const PATIENT = "SMITH, John";

/** A docket's notes with their attachments, served by the fake endpoint table. */
interface World {
  notebooks: ReturnType<typeof makeNotebook>[];
  notes: Record<number, Note[]>;
  attachments: Record<string, Attachment[]>;
}

function serve(world: World, extra: RestAnswers = {}): RestAnswers {
  const byId = new Map(Object.values(world.notes).flat().map((note) => [note.id, note]));
  return {
    listNotebooks: () => world.notebooks,
    listNotesInNotebook: (id, options = {}) => {
      const notes = world.notes[id] ?? [];
      const offset = options.offset ?? 0;
      return { notes: notes.slice(offset, offset + 500).map((note) => makeListItem(note)), total: notes.length };
    },
    getNote: (id) => byId.get(id),
    listNoteAttachments: (id) => world.attachments[id] ?? [],
    downloadAttachment: (id) => new Response(Uint8Array.from([id, id + 1])).blob(),
    ...extra,
  };
}

const notebookWorld = (): World => ({
  notebooks: [makeNotebook({ id: 7, name: PATIENT })],
  notes: {
    7: [
      makeNote({ id: "n-1", notebook_id: 7, title: PATIENT, body: "![](att://21)" }),
      makeNote({ id: "n-2", notebook_id: 7, title: PATIENT, body: "![](att://22)" }),
      makeNote({ id: "n-3", notebook_id: 7, title: "", body: "plain" }),
    ],
  },
  attachments: {
    "n-1": [makeAttachment({ id: 21, note_id: "n-1", filename: `${PATIENT}.png` })],
    "n-2": [makeAttachment({ id: 22, note_id: "n-2", filename: `${PATIENT}.PNG` })],
  },
});

function recordLines(): string[] {
  const lines: string[] = [];
  for (const level of ["error", "warn", "info", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...values: unknown[]) => void lines.push(values.map(String).join(" ")));
  }
  return lines;
}

function shell(answers: Record<string, ShellAnswer> = {}) {
  return installFakeShell({
    pdf_from_html: (args: Record<string, unknown>) => ({ destination: args.dest, kind: "pdf" }),
    export_note_markdown: (args: Record<string, unknown>) => ({ destination: args.dest, kind: "markdown" }),
    export_notebook_markdown: (args: Record<string, unknown>) => ({
      destination: args.destDir,
      kind: "markdown_folder",
      notes_exported: (args.notebook as ExportNotebook).notes.length,
      attachments_copied: 9,
    }),
    export_vault_markdown: (args: Record<string, unknown>) => ({ destination: args.destDir, notes_exported: 4, attachments_copied: 2 }),
    ...answers,
  });
}

let lines: string[];
beforeEach(() => {
  lines = recordLines();
});
afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

function progressLog(): { seen: string[]; onProgress: (progress: ExportProgress) => void } {
  const seen: string[] = [];
  return {
    seen,
    onProgress: ({ label, current, total }) => seen.push(current === undefined ? label : `${label} ${current}/${total}`),
  };
}

describe("exportNote", () => {
  it("Markdown: loads, builds the payload with a fresh registry and writes it through the native command", async () => {
    const native = shell();
    const { api } = facadeFor(serve(notebookWorld()));
    const { seen, onProgress } = progressLog();
    const answer = await api.exportNote("n-1", "/x/Visit.md", "markdown", onProgress);
    expect(answer).toEqual({ destination: "/x/Visit.md", kind: "markdown" });
    expect(seen).toEqual(["Loading note", "Building payload", "Writing files", "Done"]);
    const [args] = native.callsOf("export_note_markdown");
    expect(args).toEqual({
      note: { title: "SMITH, John", body: "![](media/SMITH%2C%20John.png)", attachments: [{ filename: "SMITH, John.png", mime_type: "image/png", data_base64: "FRY=" }] },
      dest: "/x/Visit.md",
    });
  });

  it("PDF: renders the printable document titled by the note and answers the command's summary", async () => {
    const native = shell();
    const { api } = facadeFor(serve(notebookWorld()));
    const { seen, onProgress } = progressLog();
    expect(await api.exportNote("n-3", "/x/n.pdf", "pdf", onProgress)).toEqual({ destination: "/x/n.pdf", kind: "pdf" });
    expect(seen).toEqual(["Loading note", "Rendering HTML", "Generating PDF (this can take up to a minute)", "Done"]);
    const [args] = native.callsOf("pdf_from_html");
    expect(args?.dest).toBe("/x/n.pdf");
    expect(args?.html).toContain("<title>Note</title>");
    expect(args?.html).toContain("<h1>Untitled</h1>");
  });

  it("a PDF that has not answered after 75 s rejects with the time-out text; its late answer is ignored", async () => {
    vi.useFakeTimers();
    const late = deferred<unknown>();
    shell({ pdf_from_html: () => late.promise });
    const { api } = facadeFor(serve(notebookWorld()));
    const outcome = api.exportNote("n-3", "/x/n.pdf", "pdf");
    const settled = vi.fn();
    outcome.then(settled, settled);
    await vi.advanceTimersByTimeAsync(74_999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).rejects.toThrow(
      "PDF render timed out (75s). Check the log file via Settings → About → Open log folder, then try the Markdown export as a fallback.",
    );
    late.resolve({ destination: "/x/n.pdf", kind: "pdf" });
    await vi.advanceTimersByTimeAsync(10);
    expect(lines.some((line) => line.includes("PDF written"))).toBe(false);
    expect(lines.some((line) => line.startsWith("[api.exportNote] call failed") && line.includes("args=[n-3, /x/n.pdf, pdf]"))).toBe(true);
  });
});

describe("exportNotebook", () => {
  it("Markdown: counts finished jobs, shares one registry across the docket and names an uncached docket by its id", async () => {
    const native = shell();
    const { api } = facadeFor(serve(notebookWorld()));
    const { seen, onProgress } = progressLog();
    const answer = await api.exportNotebook(7, "/x/out", "markdown_folder", onProgress);
    expect(answer).toEqual({ destination: "/x/out", kind: "markdown_folder", notes_exported: 3, attachments_copied: 9 });
    expect(seen).toEqual([
      "Listing notes",
      "Loading notes 0/3", "Loading notes 1/3", "Loading notes 2/3", "Loading notes 3/3",
      "Building payload 0/3", "Building payload 1/3", "Building payload 2/3", "Building payload 3/3",
      "Writing files", "Done",
    ]);
    const { notebook, destDir } = native.callsOf("export_notebook_markdown")[0] as { notebook: ExportNotebook; destDir: string };
    expect(destDir).toBe("/x/out");
    expect(notebook.name).toBe("Notebook #7");
    expect(notebook.notes.map((note: ExportNote) => note.title)).toEqual(["SMITH, John", "SMITH, John", "Untitled"]);
    const names = notebook.notes.flatMap((note: ExportNote) => note.attachments.map((a) => a.filename));
    expect(new Set(names.map((name) => name.toLowerCase())).size).toBe(2);
    expect(notebook.notes.map((note: ExportNote) => note.body)).toEqual([
      `![](media/${encodeURIComponent(names[0]!)})`,
      `![](media/${encodeURIComponent(names[1]!)})`,
      "plain",
    ]);
  });

  it("PDF: one combined document titled by the docket, and a summary of the notes rendered", async () => {
    const native = shell();
    const { api, store } = facadeFor(serve(notebookWorld()));
    store.notebookNameCache.set(7, "Ward 3");
    const { seen, onProgress } = progressLog();
    expect(await api.exportNotebook(7, "/x/d.pdf", "pdf", onProgress)).toEqual({
      destination: "/x/d.pdf",
      kind: "pdf",
      notes_exported: 3,
      attachments_copied: 0,
    });
    expect(seen.slice(-3)).toEqual(["Rendering combined HTML", "Generating PDF (this can take up to a minute)", "Done"]);
    const html = native.callsOf("pdf_from_html")[0]?.html as string;
    expect(html).toContain("<title>Ward 3</title>");
    expect(html.match(/<section class="note">/g)).toHaveLength(3);
  });

  it("a download that fails while gathering writes nothing", async () => {
    const native = shell();
    const { api } = facadeFor(serve(notebookWorld(), { downloadAttachment: () => Promise.reject(new ApiRequestError(404, "not_found", "not found: attachment 22")) }));
    await expect(api.exportNotebook(7, "/x/out", "markdown_folder")).rejects.toThrow("not found: attachment 22");
    expect(native.callsOf("export_notebook_markdown")).toEqual([]);
  });
});

describe("exportMarkdown", () => {
  it("exports every docket one after another; dockets that share a folder share its names", async () => {
    const native = shell();
    const world: World = {
      notebooks: [makeNotebook({ id: 1, name: "A/B" }), makeNotebook({ id: 2, name: "A_B" }), makeNotebook({ id: 3, name: "Empty" })],
      notes: {
        1: [makeNote({ id: "n-1", notebook_id: 1, body: "![](att://31)" })],
        2: [makeNote({ id: "n-2", notebook_id: 2, body: "![](att://32)" })],
      },
      attachments: {
        "n-1": [makeAttachment({ id: 31, note_id: "n-1", filename: "scan.png" })],
        "n-2": [makeAttachment({ id: 32, note_id: "n-2", filename: "Scan.png" })],
      },
    };
    const { api, store } = facadeFor(serve(world));
    const { seen, onProgress } = progressLog();
    expect(await api.exportMarkdown("/x/all", onProgress)).toEqual({ destination: "/x/all", notes_exported: 4, attachments_copied: 2 });
    expect(seen).toEqual(["Listing dockets", "Loading A/B 1/3", "Loading A_B 2/3", "Loading Empty 3/3", "Writing files", "Done"]);
    expect(store.notebookLabel(2)).toBe("A_B");
    const { vault } = native.callsOf("export_vault_markdown")[0] as { vault: ExportVault };
    expect(vault.notebooks.map((notebook) => notebook.name)).toEqual(["A/B", "A_B", "Empty"]);
    expect(vault.notebooks.map((notebook) => notebook.notes.map((note) => [note.attachments[0]?.filename, note.body]))).toEqual([
      [["scan.png", "![](media/scan.png)"]],
      [["Scan-2.png", "![](media/Scan-2.png)"]],
      [],
    ]);
    expect(lines).toContain("[api.exportMarkdown] vault export complete {dest=/x/all, notebooks=3, notes=2, attachments=2}");
  });
});

it("no line of any export, succeeding or failing, carries a title or a docket name", async () => {
  shell();
  const { api, store } = facadeFor(serve(notebookWorld()));
  store.notebookNameCache.set(7, PATIENT);
  await api.exportNote("n-1", "/x/a.md", "markdown");
  await api.exportNote("n-1", "/x/a.pdf", "pdf");
  await api.exportNotebook(7, "/x/out", "markdown_folder");
  await api.exportNotebook(7, "/x/out.pdf", "pdf");
  await api.exportMarkdown("/x/all");
  shell({ export_vault_markdown: { fail: "permission denied" }, pdf_from_html: { fail: "no browser" } });
  const failing = facadeFor(serve(notebookWorld(), { getNote: () => Promise.reject(new ApiRequestError(409, "conflict", `conflict: ${PATIENT}`)) }));
  const refused = await Promise.allSettled([failing.api.exportNote("n-1", "/x/a.pdf", "pdf"), failing.api.exportMarkdown("/x/all")]);
  expect(refused.every((outcome) => outcome.status === "rejected")).toBe(true);
  expect(lines.length).toBeGreaterThan(8);
  expect(lines.filter((line) => line.includes("SMITH"))).toEqual([]);
  expect(lines).toContain("[api.exportNotebook] markdown payload built {notes=3, attachments=2}");
  expect(lines).toContain("[api.exportNote] fetching note for export {id=n-1, format=pdf}");
});
