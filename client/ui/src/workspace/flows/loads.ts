// The workspace's loads. Each kind carries a sequence: a reply is stored only
// when no later load of its kind has started, so typing "smi" then "smith"
// never shows the hits of "smi" under the heading of "smith".

import { ApiRequestError } from "../../services/rest/ApiRequestError";
import { noteFilter } from "../workspaceState";
import type { WorkspacePorts } from "./ports";
import { errorText } from "../../shared/format";

export const ALL_NOTES_LIMIT = 500;

export async function loadLibrary(ports: WorkspacePorts): Promise<void> {
  const isLatest = ports.sequences.library.begin();
  const listed = ports.api.listNotebooks();
  const counts = Promise.all([ports.api.listTags(), ports.api.listTemplates()]);
  // Awaited below; a failed docket load must not leave this one unhandled meanwhile.
  counts.catch(() => undefined);
  // The dockets answer in milliseconds while the tag counts can take seconds on a large
  // library: the sidebar draws the dockets as soon as they are here.
  const notebooks = await listed;
  if (isLatest()) ports.dispatch({ type: "notebooksLoaded", notebooks });
  const [tags, templates] = await counts;
  if (isLatest()) ports.dispatch({ type: "libraryLoaded", notebooks, tags, templateCount: templates.length });
}

export async function loadList(ports: WorkspacePorts): Promise<void> {
  const { isLatest, signal } = ports.sequences.list.beginAborting();
  const { selection, search } = ports.getState();
  const notes = await ports.api.listNotes(noteFilter({ selection, search }), { signal });
  // The heading names what the list shows: a search that failed never heads the hits of another.
  if (isLatest()) ports.dispatch({ type: "listLoaded", notes, shownFor: { selection, search } });
}

export async function loadAllNotes(ports: WorkspacePorts): Promise<void> {
  const isLatest = ports.sequences.allNotes.begin();
  const notes = await ports.api.listNotes({ limit: ALL_NOTES_LIMIT });
  if (isLatest()) ports.dispatch({ type: "allNotesLoaded", notes });
}

/** Opens the selected note; a reply for an earlier selection is dropped. */
export async function loadOpenNote(ports: WorkspacePorts, id: string | null): Promise<void> {
  const isLatest = ports.sequences.openNote.begin();
  if (id === null) return;
  const note = await ports.api.getNote(id);
  if (isLatest() && ports.getState().selectedNoteId === id) ports.dispatch({ type: "noteOpened", note });
}

export type RefreshCause = "button" | "focus";

export const FOCUS_REFRESH_GAP_MS = 5_000;
export const REFRESH_FAILED_MS = 4_500;

/** "↻" or a window focus: library, list and the open note at once; not the all-notes list. */
export async function refresh(ports: WorkspacePorts, cause: RefreshCause): Promise<void> {
  const state = ports.getState();
  if (state.refreshing) return;
  const startedAt = ports.now();
  if (cause === "focus" && startedAt - state.lastRefreshStart < FOCUS_REFRESH_GAP_MS) return;
  ports.dispatch({ type: "refreshing", refreshing: true, startedAt });
  const selected = state.selectedNoteId;
  const reopen = async () => {
    if (selected === null) return;
    try {
      await loadOpenNote(ports, selected);
    } catch {
      // the note stays as it was; the facade has logged the failure
    }
  };
  const [library, list] = await Promise.allSettled([loadLibrary(ports), loadList(ports), reopen()]);
  const failed = [library, list].find((result) => result.status === "rejected");
  if (failed && failed.status === "rejected") {
    const reason: unknown = failed.reason;
    // The session is gone (an account removed by a restore): back to sign-in at once, not a toast.
    if (reason instanceof ApiRequestError && reason.status === 401) {
      ports.dispatch({ type: "refreshing", refreshing: false });
      await ports.api.vaultLock().catch(() => undefined);
      return;
    }
    ports.toast(`Refresh failed: ${errorText(reason, "message")}`, REFRESH_FAILED_MS);
  }
  ports.dispatch({ type: "refreshing", refreshing: false });
}
