// "+ New note", "+ New template", a created note, a save, a new docket and a
// patient summary.

import { createElement } from "react";

import { describeFailure } from "../../services/logger";
import { errorText, looksLikePatientName } from "../../shared/format";
import type { NewNoteKind } from "../workspaceState";
import { loadAllNotes, loadLibrary, loadList } from "./loads";
import type { WorkspacePorts } from "./ports";

export const INBOX_NAME = "Inbox";
export const TEMPLATES_NAME = "Templates";
export const CREATE_DOCKET_FAILED_MS = 4_000;
export const MASTER_FAILED_MS = 3_500;

/** The docket the server sees as "Templates": names compare without regard to ASCII case. */
function isTemplatesDocket(name: string): boolean {
  return name.toLowerCase() === TEMPLATES_NAME.toLowerCase();
}

async function ensureDocket(ports: WorkspacePorts, name: string, shared: boolean): Promise<number> {
  const notebook = await ports.api.createNotebook(name, shared ? { is_shared: true } : undefined);
  await loadLibrary(ports);
  return notebook.id;
}

/**
 * Opens the new-note dialog, first creating "Inbox" when the user has no
 * docket, and for a template the shared "Templates" docket when none is
 * there. A failed creation is shown and the dialog stays closed.
 */
export async function startNewNote(ports: WorkspacePorts, kind: NewNoteKind): Promise<void> {
  try {
    if (ports.getState().notebooks.length === 0) await ensureDocket(ports, INBOX_NAME, false);
    let templatesId: number | null = null;
    if (kind === "template") {
      const existing = ports.getState().notebooks.find((notebook) => isTemplatesDocket(notebook.name));
      templatesId = existing ? existing.id : await ensureDocket(ports, TEMPLATES_NAME, true);
    }
    const { notebooks, selection } = ports.getState();
    const first = notebooks[0]?.id ?? null;
    const defaultNotebookId =
      kind === "template" ? (templatesId ?? first) : selection.kind === "notebook" ? selection.id : first;
    ports.dispatch({ type: "patch", patch: { newNote: { kind, defaultNotebookId } } });
  } catch (failure) {
    ports.logger.error("MainView.newNote", "could not create docket", { kind, error: describeFailure(failure) });
    ports.toast(`Could not create docket: ${failure instanceof Error ? failure.message : String(failure)}`, CREATE_DOCKET_FAILED_MS);
  }
}

/** The dialog made note `id`: show its list, then open it. */
export async function noteCreated(ports: WorkspacePorts, id: string): Promise<void> {
  const kind = ports.getState().newNote?.kind ?? "note";
  ports.dispatch({ type: "patch", patch: { newNote: null } });
  if (kind === "template") ports.dispatch({ type: "select", selection: { kind: "templates" } });
  await loadLibrary(ports);
  await loadList(ports);
  await loadAllNotes(ports);
  ports.dispatch({ type: "selectNote", id });
}

export interface SaveFields {
  title: string;
  body_md: string;
  tags: string[];
}

/**
 * Saves note `noteId` as the editor named it. The open note takes the new
 * fields only when it is still that note. A failure goes back to the editor.
 */
export async function saveNote(ports: WorkspacePorts, noteId: string, fields: SaveFields): Promise<void> {
  const open = ports.getState().openNote;
  const listed = ports.getState().notes.find((note) => note.id === noteId);
  const notebookId = open?.id === noteId ? open.notebook_id : listed?.notebook_id;
  if (notebookId === undefined) throw new Error("the note is no longer open");
  await ports.api.saveNote({ id: noteId, notebook_id: notebookId, ...fields });
  ports.dispatch({ type: "openNoteSaved", id: noteId, ...fields, updated_at: new Date(ports.now()).toISOString() });
  await loadLibrary(ports);
  await loadList(ports);
}

/** A new docket from the sidebar; a patient-like name gets its summary note too. */
export async function createNotebook(ports: WorkspacePorts, name: string): Promise<void> {
  const notebook = await ports.api.createNotebook(name);
  if (looksLikePatientName(name)) {
    try {
      await ports.api.ensurePatientMaster(notebook.id);
    } catch (failure) {
      // The docket stands without its summary; the list offers to create it.
      ports.logger.warn("MainView.createNotebook", "patient master not created", { id: notebook.id, error: describeFailure(failure) });
    }
  }
  await loadLibrary(ports);
}

/** The pinned patient summary of the selected docket. */
export async function generateMaster(ports: WorkspacePorts): Promise<void> {
  const { selection } = ports.getState();
  if (selection.kind !== "notebook") return;
  try {
    const masterId = await ports.api.ensurePatientMaster(selection.id);
    await loadLibrary(ports);
    await loadList(ports);
    ports.dispatch({ type: "selectNote", id: masterId });
  } catch (failure) {
    ports.logger.error("MainView.generateMaster", "failed", { id: selection.id, error: describeFailure(failure) });
    ports.toast(`Could not create master: ${errorText(failure)}`, MASTER_FAILED_MS);
  }
}

/** Bold text for confirmation messages, as React nodes: names are colleagues' data, never markup. */
export function bold(text: string | number) {
  return createElement("strong", null, String(text));
}
