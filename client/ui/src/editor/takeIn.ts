// What the editor does when the open note arrives in a new version: another
// note opened, the same note saved or reloaded, or a new editor instance.

export interface NoteVersion {
  id: string;
  updated_at: string;
}

export interface TakeInInput {
  /** The version last taken in; null before the first. */
  last: NoteVersion | null;
  note: NoteVersion & { body_md: string };
  dirty: boolean;
  /** The note whose body the document holds now (the note an instance was built for). */
  documentNoteId: string | null;
  /** The body the document was last loaded from or saved as ("" for a new instance: it starts empty). */
  lastBody: string;
  /** A new editor instance was built since the last take-in. */
  newInstance: boolean;
}

export type TakeIn =
  | { kind: "nothing" }
  /** The user's text, title and tags stay; only the version is recorded. */
  | { kind: "recordVersion" }
  | { kind: "takeIn"; replaceDocument: boolean; cursorToEnd: boolean };

export function takeIn({ last, note, dirty, documentNoteId, lastBody, newInstance }: TakeInInput): TakeIn {
  const sameNote = last !== null && last.id === note.id;
  if (sameNote && last.updated_at === note.updated_at && !newInstance) return { kind: "nothing" };
  // A new instance holds nothing of the user's (it starts empty and waits for the body).
  if (sameNote && dirty && !newInstance) return { kind: "recordVersion" };
  const documentCurrent = documentNoteId === note.id && note.body_md === lastBody;
  return { kind: "takeIn", replaceDocument: !documentCurrent, cursorToEnd: !sameNote };
}
