// A save refused because the note was saved again after the version the
// user's edits began from (by a colleague, or by the same user elsewhere).
// It carries the note as it stands now, so the editor can tell who changed
// it and when, and whether anything the user sees changed at all.

export interface CurrentNote {
  title: string;
  body_md: string;
  tags: string[];
  updated_at: string;
  /** Who saved it, when the server says. */
  updated_by_display_name: string | null;
}

export class NoteChanged extends Error {
  constructor(
    readonly noteId: string,
    readonly current: CurrentNote,
  ) {
    super(`note ${noteId} was changed after the version the edits began from`);
    this.name = "NoteChanged";
  }
}
