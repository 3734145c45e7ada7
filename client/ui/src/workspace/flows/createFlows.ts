// "+ New note", "+ New template", a created note, a save, a new docket and a
// patient summary.

import { describeFailure } from "../../services/describeFailure";
import { ApiRequestError } from "../../services/rest/ApiRequestError";
import { conflictingCopyTitle } from "../../editor/drafts";
import { errorText, looksLikePatientName } from "../../shared/format";
import type { NewNoteRequest } from "../../editor/editorCommands";
import type { NewNoteKind } from "../workspaceState";
import type { WorkspacePorts } from "./ports";
import { reloadAfter } from "./reload";

export const INBOX_NAME = "Inbox";
export const TEMPLATES_NAME = "Templates";
export const CREATE_NOTEBOOK_FAILED_MS = 4_000;
export const MASTER_FAILED_MS = 3_500;

/** The docket the server sees as "Templates": names compare without regard to ASCII case. */
function isTemplatesNotebook(name: string): boolean {
  return name.toLowerCase() === TEMPLATES_NAME.toLowerCase();
}

async function ensureNotebook(ports: WorkspacePorts, name: string, shared: boolean): Promise<number> {
  const notebook = await ports.api.createNotebook(name, shared ? { is_shared: true } : undefined);
  await reloadAfter(ports, "notebookCreate");
  return notebook.id;
}

/**
 * Opens the new-note dialog, first creating "Inbox" when the user has no
 * docket, and for a template the shared "Templates" docket when none is
 * there. A failed creation is shown and the dialog stays closed.
 */
export async function startNewNote(ports: WorkspacePorts, kind: NewNoteKind): Promise<void> {
  try {
    if (ports.getState().notebooks.length === 0) await ensureNotebook(ports, INBOX_NAME, false);
    let templatesId: number | null = null;
    if (kind === "template") {
      const existing = ports.getState().notebooks.find((notebook) => isTemplatesNotebook(notebook.name));
      templatesId = existing ? existing.id : await ensureNotebook(ports, TEMPLATES_NAME, true);
    }
    const { notebooks, selection } = ports.getState();
    const first = notebooks[0]?.id ?? null;
    const defaultNotebookId =
      kind === "template" ? (templatesId ?? first) : selection.kind === "notebook" ? selection.id : first;
    ports.dispatch({ type: "patch", patch: { newNote: { kind, defaultNotebookId } } });
  } catch (failure) {
    ports.logger.error("MainView.newNote", "could not create docket", { kind, error: describeFailure(failure) });
    ports.toast(`Could not create docket: ${errorText(failure, "message")}`, CREATE_NOTEBOOK_FAILED_MS);
  }
}

/** The dialog made note `id`: show its list, then open it. */
export async function noteCreated(ports: WorkspacePorts, id: string): Promise<void> {
  const kind = ports.getState().newNote?.kind ?? "note";
  ports.dispatch({ type: "patch", patch: { newNote: null } });
  if (kind === "template") ports.dispatch({ type: "select", selection: { kind: "templates" } });
  await reloadAfter(ports, "create");
  ports.dispatch({ type: "selectNote", id, made: true });
}

/**
 * Creates the note the new-note dialog asks for, in one request, then shows
 * it as noteCreated() does. A refusal is thrown back to the dialog, which
 * stays open with it; once the note exists, a reload that fails is only
 * logged (by the facade), never reported as the creation's failure.
 */
export async function createNote(ports: WorkspacePorts, request: NewNoteRequest): Promise<void> {
  const id =
    request.from === "template"
      ? await ports.api.createFromTemplate({ template_id: request.templateId, notebook_id: request.notebookId, ...(request.title !== null ? { title: request.title } : {}) })
      : await ports.api.saveNote({
          id: null,
          notebook_id: request.notebookId,
          title: request.title,
          body_md: "",
          tags: [],
          // A template is one from its creating request: no second step can fail after it exists.
          ...(request.isTemplate ? { is_template: true } : {}),
        });
  await noteCreated(ports, id).catch(() => undefined);
}

export interface SaveFields {
  title: string;
  body_md: string;
  tags: string[];
  /** The version the edits began from: the server refuses the save once the note has moved on. */
  base_updated_at?: string;
}

/**
 * Saves note `noteId` as the editor named it: one request. The open note
 * takes the new fields and the server's `updated_at` only when it is still
 * that note; the list card takes the title and time. A body or title
 * changes no docket count, so nothing else is loaded; changed tags reload
 * the library. A failure goes back to the editor.
 */
export async function saveNote(ports: WorkspacePorts, noteId: string, { base_updated_at, ...fields }: SaveFields): Promise<{ updated_at: string }> {
  const open = ports.getState().openNote;
  const listed = ports.getState().notes.find((note) => note.id === noteId);
  const notebookId = open?.id === noteId ? open.notebook_id : listed?.notebook_id;
  if (notebookId === undefined) throw new Error("the note is no longer open");
  let saved: { updated_at: string };
  try {
    saved = await ports.api.saveNoteEdit(noteId, { ...fields, ...(base_updated_at !== undefined ? { base_updated_at } : {}) });
  } catch (failure) {
    // The session is gone (an account removed by a restore, a password reset):
    // the whole shell goes back to sign-in now; the editor keeps the draft.
    if (failure instanceof ApiRequestError && failure.status === 401) {
      await ports.api.vaultLock().catch(() => undefined);
    }
    throw failure;
  }
  ports.dispatch({ type: "openNoteSaved", id: noteId, ...fields, updated_at: saved.updated_at });
  ports.dispatch({ type: "noteUpdatedElsewhere", note_id: noteId, title: fields.title, updated_at: saved.updated_at, preview: bodyStart(fields.body_md) });
  // Tags the save added or dropped change the sidebar's tag list and counts.
  const tagsBefore = open?.id === noteId ? open.tags : fields.tags;
  const tagsChanged = tagsBefore.length !== fields.tags.length || tagsBefore.some((tag, index) => tag !== fields.tags[index]);
  await reloadAfter(ports, tagsChanged ? "tagEdit" : "bodyEdit");
  return { updated_at: saved.updated_at };
}

/** As much of a body as the server's lists carry for a card (300 characters), never half a character. */
export function bodyStart(body: string): string {
  const start = body.slice(0, BODY_START_LENGTH);
  const last = start.charCodeAt(start.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? start.slice(0, -1) : start;
}

const BODY_START_LENGTH = 300;

export const CONFLICTING_COPY_MS = 6_000;

export interface ConflictingCopyFields {
  notebookId: number;
  title: string;
  body_md: string;
  tags: string[];
}

/**
 * The user's text under an unsettled conflict, kept as a new note beside the
 * one a colleague changed: "<title> (conflicting copy <local date time>)".
 * Neither version is overwritten. A failure goes back to the editor, which
 * keeps the draft.
 */
export async function saveConflictingCopy(ports: WorkspacePorts, copy: ConflictingCopyFields): Promise<void> {
  const title = conflictingCopyTitle(copy.title, new Date(ports.now()));
  const id = await ports.api.saveNote({ id: undefined, notebook_id: copy.notebookId, title, body_md: copy.body_md, tags: copy.tags });
  ports.logger.info("MainView.conflictingCopy", "kept as a new note", { id, notebookId: copy.notebookId });
  ports.toast(`${CONFLICTING_COPY_TOAST}“${title}”`, CONFLICTING_COPY_MS);
  await reloadAfter(ports, "conflictingCopy").catch(() => undefined);
}

export const CONFLICTING_COPY_TOAST = "A colleague changed the note meanwhile; your version was kept as a new note: ";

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
  await reloadAfter(ports, "notebookCreate");
}

/** The pinned patient summary of the selected docket. */
export async function generateMaster(ports: WorkspacePorts): Promise<void> {
  const { selection } = ports.getState();
  if (selection.kind !== "notebook") return;
  try {
    const masterId = await ports.api.ensurePatientMaster(selection.id);
    await reloadAfter(ports, "patientSummary");
    ports.dispatch({ type: "selectNote", id: masterId });
  } catch (failure) {
    ports.logger.error("MainView.generateMaster", "failed", { id: selection.id, error: describeFailure(failure) });
    ports.toast(`Could not create master: ${errorText(failure)}`, MASTER_FAILED_MS);
  }
}
