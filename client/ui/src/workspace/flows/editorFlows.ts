// The editor's changes, bound to the ports as one EditorCommands object the
// main view hands down: a save, a conflicting copy, a deletion, the template
// mark, the note's links, its reminders and its attachments. Each reloads
// what its change touches through reload.ts.

import type { EditorCommands } from "../../editor/editorCommands";
import { saveConflictingCopy, saveNote } from "./createFlows";
import { deleteOpenNote } from "./deleteFlows";
import type { WorkspacePorts } from "./ports";
import { reloadAfter } from "./reload";
import { setTemplateMark } from "./templateFlows";

/** The note's links brought in line with its body; one call that fails keeps none of the others from going. */
export async function syncNoteLinks(
  ports: WorkspacePorts,
  noteId: string,
  change: { link: readonly string[]; unlink: readonly string[] },
): Promise<void> {
  const calls = [...change.link.map((id) => ports.api.linkNotes(noteId, id)), ...change.unlink.map((id) => ports.api.unlinkNotes(noteId, id))];
  if (calls.length === 0) return;
  await Promise.allSettled(calls);
  await reloadAfter(ports, "noteLinks");
}

export async function addReminder(ports: WorkspacePorts, noteId: string, reminder: { remind_at: string; label: string | null }): Promise<void> {
  await ports.api.setReminder({ note_id: noteId, ...reminder });
  await reloadAfter(ports, "reminder");
}

export async function dismissReminder(ports: WorkspacePorts, reminderId: string): Promise<void> {
  await ports.api.clearReminder(reminderId);
  await reloadAfter(ports, "reminder");
}

export function editorCommands(ports: WorkspacePorts): EditorCommands {
  return {
    saveNote: (noteId, fields) => saveNote(ports, noteId, fields),
    saveConflictingCopy: (copy) => saveConflictingCopy(ports, copy),
    deleteNote: () => deleteOpenNote(ports),
    setTemplateMark: (noteId, flag) => {
      // The mark names the note by its title: only the note the workspace has open is marked from the editor.
      const note = ports.getState().openNote;
      if (note?.id === noteId) void setTemplateMark(ports, note, flag);
    },
    syncNoteLinks: (noteId, change) => syncNoteLinks(ports, noteId, change),
    addReminder: (noteId, reminder) => addReminder(ports, noteId, reminder),
    dismissReminder: (reminderId) => dismissReminder(ports, reminderId),
    addAttachment: async (attachment, onProgress) => {
      const added = await ports.api.addAttachment(attachment, onProgress);
      await reloadAfter(ports, "attachment");
      return added;
    },
  };
}
