// The facade's export members: gather notes and attachments from the server,
// build the Markdown payloads or the printable document, hand them to the
// native side in one call, and report progress to the export dialog. Log
// lines carry ids, counts and paths only: titles and docket names are
// patients' names, and so are the progress labels, which are never logged.

import { logger, loggedCall } from "../logger";
import {
  exportNoteMarkdown,
  exportNotebookMarkdown,
  exportVaultMarkdown,
  pdfExportAvailable,
  pdfFromHtml,
  type ExportNote,
  type ExportNotebook,
  type NoteExportSummary,
  type NotebookExportSummary,
} from "../native";
import type { ReadAttachmentBytes } from "../export/attachments";
import { mapWithConcurrency } from "../export/concurrency";
import { listAllNotesOfNotebook } from "../export/listing";
import { safeNativeFileName, type NameRegistry } from "../export/names";
import { buildExportPayload } from "../export/payload";
import { buildPrintableHtml } from "../export/printable";
import { target, type FacadeContext } from "./context";
import { libraryMembers } from "./library";
import type { NoteDetail } from "./records";

export interface ExportProgress {
  label: string;
  current?: number;
  total?: number;
}

export type ExportNoteFormat = "markdown" | "pdf";
export type ExportNotebookFormat = "markdown_folder" | "pdf";

export type OnExportProgress = (progress: ExportProgress) => void;

export interface VaultExportResult {
  destination: string;
  notes_exported: number;
  attachments_copied: number;
}

/** Notes loaded and built at a time in a docket export. */
export const NOTES_AT_ONCE = 8;
export const SINGLE_NOTE_PDF_TIMEOUT_MS = 75_000;
export const PDF_TIMEOUT_TEXT =
  "PDF render timed out (75s). Check the log file via Settings → About → Open log folder, then try the Markdown export as a fallback.";
const GENERATING_PDF = "Generating PDF (this can take up to a minute)";

/**
 * The member's failure is logged with its ids, paths and format; the
 * progress callback stays out of the line.
 */
function logged<R>(member: string, loggedArgs: unknown[], run: () => Promise<R>): Promise<R> {
  return loggedCall(target(member), (..._args: unknown[]) => run())(...loggedArgs);
}

const reporter =
  (given: OnExportProgress | undefined): OnExportProgress =>
  (progress) =>
    given?.(progress);

function raceTimer<T>(work: Promise<T>, ms: number, text: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

export function exportMembers(context: FacadeContext) {
  const { rest, store } = context;
  const c = () => store.connection();
  const { getNote } = libraryMembers(context);
  const readBytes: ReadAttachmentBytes = async (ref) =>
    new Uint8Array(await (await rest.downloadAttachment(c(), ref.server_id)).arrayBuffer());

  async function runMarkdown(destDir: string, onProgress: OnExportProgress): Promise<VaultExportResult> {
    onProgress({ label: "Listing dockets" });
    const notebooks = await rest.listNotebooks(c());
    for (const notebook of notebooks) store.notebookNameCache.set(notebook.id, notebook.name);
    // Dockets whose names give one folder natively share its media folder, so they share one registry.
    const registries = new Map<string, NameRegistry>();
    const payload: ExportNotebook[] = [];
    let notes = 0;
    let attachments = 0;
    for (const [index, notebook] of notebooks.entries()) {
      onProgress({ label: `Loading ${notebook.name}`, current: index + 1, total: notebooks.length });
      const folder = safeNativeFileName(notebook.name).toLowerCase();
      const names = registries.get(folder) ?? new Set<string>();
      registries.set(folder, names);
      const exported: ExportNote[] = [];
      for (const item of await listAllNotesOfNotebook(rest, c, notebook.id)) {
        const { payload: note } = await buildExportPayload(await getNote(item.id), names, readBytes);
        exported.push(note);
        notes += 1;
        attachments += note.attachments.length;
      }
      payload.push({ name: notebook.name, notes: exported });
    }
    onProgress({ label: "Writing files" });
    const summary = await exportVaultMarkdown({ notebooks: payload }, destDir);
    logger.info(target("exportMarkdown"), "vault export complete", { dest: destDir, notebooks: notebooks.length, notes, attachments });
    onProgress({ label: "Done" });
    return { destination: summary.destination, notes_exported: summary.notes_exported, attachments_copied: summary.attachments_copied };
  }

  async function runNote(id: string, dest: string, format: ExportNoteFormat, onProgress: OnExportProgress): Promise<NoteExportSummary> {
    const member = target("exportNote");
    logger.info(member, "fetching note for export", { id, format });
    onProgress({ label: "Loading note" });
    const note = await getNote(id);
    if (format === "markdown") {
      onProgress({ label: "Building payload" });
      const { payload } = await buildExportPayload(note, new Set(), readBytes);
      logger.info(member, "writing markdown", { dest, attachments: payload.attachments.length });
      onProgress({ label: "Writing files" });
      const answer = await exportNoteMarkdown(payload, dest);
      onProgress({ label: "Done" });
      return answer;
    }
    logger.info(member, "rendering inlined HTML for PDF", { id });
    onProgress({ label: "Rendering HTML" });
    const html = await buildPrintableHtml([note], note.title || "Note", readBytes);
    logger.info(member, "calling pdf_from_html", { dest, htmlLen: html.length });
    onProgress({ label: GENERATING_PDF });
    // The timer ends the wait, not the native command: the file may still appear.
    const answer = await raceTimer(pdfFromHtml(html, dest), SINGLE_NOTE_PDF_TIMEOUT_MS, PDF_TIMEOUT_TEXT);
    logger.info(member, "PDF written", { dest });
    onProgress({ label: "Done" });
    return answer;
  }

  async function runNotebook(id: number, dest: string, format: ExportNotebookFormat, onProgress: OnExportProgress): Promise<NotebookExportSummary> {
    const name = store.notebookLabel(id);
    onProgress({ label: "Listing notes" });
    const listed = await listAllNotesOfNotebook(rest, c, id);
    const total = listed.length;
    onProgress({ label: "Loading notes", current: 0, total });
    let loaded = 0;
    const notes = await mapWithConcurrency(listed, NOTES_AT_ONCE, async (item): Promise<NoteDetail> => {
      const note = await getNote(item.id);
      loaded += 1;
      onProgress({ label: "Loading notes", current: loaded, total });
      return note;
    });
    if (format === "markdown_folder") {
      const names: NameRegistry = new Set();
      onProgress({ label: "Building payload", current: 0, total });
      let built = 0;
      const payloads = await mapWithConcurrency(notes, NOTES_AT_ONCE, async (note) => {
        const { payload } = await buildExportPayload(note, names, readBytes);
        built += 1;
        onProgress({ label: "Building payload", current: built, total });
        return payload;
      });
      const attachments = payloads.reduce((sum, payload) => sum + payload.attachments.length, 0);
      logger.info(target("exportNotebook"), "markdown payload built", { notes: payloads.length, attachments });
      onProgress({ label: "Writing files" });
      const answer = await exportNotebookMarkdown({ name, notes: payloads }, dest);
      onProgress({ label: "Done" });
      return answer;
    }
    onProgress({ label: "Rendering combined HTML" });
    const html = await buildPrintableHtml(notes, name, readBytes);
    onProgress({ label: GENERATING_PDF });
    const answer = await pdfFromHtml(html, dest);
    onProgress({ label: "Done" });
    return { destination: answer.destination, kind: answer.kind, notes_exported: total, attachments_copied: 0 };
  }

  return {
    exportMarkdown: (destDir: string, onProgress?: OnExportProgress) =>
      logged("exportMarkdown", [destDir], () => runMarkdown(destDir, reporter(onProgress))),
    exportNote: (id: string, dest: string, format: ExportNoteFormat, onProgress?: OnExportProgress) =>
      logged("exportNote", [id, dest, format], () => runNote(id, dest, format, reporter(onProgress))),
    exportNotebook: (id: number, dest: string, format: ExportNotebookFormat, onProgress?: OnExportProgress) =>
      logged("exportNotebook", [id, dest, format], () => runNotebook(id, dest, format, reporter(onProgress))),
    pdfExportAvailable: loggedCall(target("pdfExportAvailable"), () => pdfExportAvailable()),
  };
}
