// The four deletions, each behind a confirmation. Confirmation messages are
// data: titles and docket names are shown as text, never as markup.

import { plural, pruneToVisible } from "../../shared/format";
import { strong } from "../workspaceState";
import { reloadAfter } from "./reload";
import type { WorkspacePorts } from "./ports";

export const DELETED_TOAST_MS = 2_500;

/** The open note, from the editor. No toast: the note leaves the editor. */
export function deleteOpenNote(ports: WorkspacePorts): void {
  const note = ports.getState().openNote;
  if (note === null) return;
  const title = note.title !== "" ? note.title : "Untitled";
  ports.confirm({
    title: "Delete note?",
    message: [
      "Delete ",
      strong(`"${title}"`),
      "? The note will be removed from lists and search; you can still find it in the audit log.",
    ],
    confirmLabel: "Delete",
    destructive: true,
    onConfirm: async () => {
      await ports.api.deleteNote(note.id);
      ports.dispatch({ type: "selectNote", id: null });
      ports.confirm(null);
      await reloadAfter(ports, "delete");
    },
  });
}

/** Notes chosen in the list; only those still listed are deleted. */
export function deleteNotes(ports: WorkspacePorts, ids: readonly string[]): void {
  const chosen = pruneToVisible(ids, ports.getState().notes.map((note) => note.id));
  const n = chosen.length;
  if (n === 0) return;
  ports.confirm({
    title: `Delete ${n} ${plural(n, "note", "notes")}?`,
    message: [
      "You're about to delete ",
      strong(n),
      plural(n, " note", " notes"),
      ". They will be removed from lists and search immediately.",
    ],
    confirmLabel: "Delete",
    destructive: true,
    onConfirm: async () => {
      const result = await ports.api.deleteNotesBulk(chosen);
      const selected = ports.getState().selectedNoteId;
      if (selected !== null && chosen.includes(selected)) ports.dispatch({ type: "selectNote", id: null });
      ports.confirm(null);
      await reloadAfter(ports, "delete");
      ports.toast(`Deleted ${result.deleted} note(s)`, DELETED_TOAST_MS);
    },
  });
}

/** One docket from its menu; nothing for an unknown id. */
export function deleteNotebook(ports: WorkspacePorts, id: number): void {
  const notebook = ports.getState().notebooks.find((entry) => entry.id === id);
  if (!notebook) return;
  const count = notebook.note_count;
  ports.confirm({
    title: "Delete docket?",
    message: [
      "Delete ",
      strong(notebook.name),
      "? This will permanently remove the docket and its ",
      strong(count),
      plural(count, " note", " notes"),
      ", including any attachments. This cannot be undone.",
    ],
    confirmLabel: "Delete docket",
    destructive: true,
    onConfirm: async () => {
      await ports.api.deleteNotebook(id);
      const { selection } = ports.getState();
      if (selection.kind === "notebook" && selection.id === id) ports.dispatch({ type: "select", selection: { kind: "all" } });
      ports.confirm(null);
      await reloadAfter(ports, "delete");
      ports.toast(`Deleted docket "${notebook.name}"`, DELETED_TOAST_MS);
    },
  });
}

/** Dockets chosen in the sidebar; only those still listed are deleted, and counted. */
export function deleteNotebooks(ports: WorkspacePorts, ids: readonly number[]): void {
  const { notebooks } = ports.getState();
  const chosen = pruneToVisible(ids, notebooks.map((notebook) => notebook.id));
  const n = chosen.length;
  if (n === 0) return;
  const total = chosen.reduce((sum, id) => sum + (notebooks.find((notebook) => notebook.id === id)?.note_count ?? 0), 0);
  ports.confirm({
    title: `Delete ${n} ${plural(n, "docket", "dockets")}?`,
    message: [
      "You're about to permanently delete",
      " ",
      strong(n),
      plural(n, " docket", " dockets"),
      " and the ",
      strong(total),
      plural(total, " note", " notes"),
      " inside them. Attachments will also be removed. This cannot be undone.",
    ],
    confirmLabel: "Delete all",
    destructive: true,
    onConfirm: async () => {
      const result = await ports.api.deleteNotebooksBulk(chosen);
      const { selection } = ports.getState();
      if (selection.kind === "notebook" && chosen.includes(selection.id)) ports.dispatch({ type: "select", selection: { kind: "all" } });
      ports.confirm(null);
      await reloadAfter(ports, "delete");
      ports.toast(`Deleted ${result.deleted} docket(s)`, DELETED_TOAST_MS);
    },
  });
}
