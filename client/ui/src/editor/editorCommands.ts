// Every change the editor makes, handed down by the main view. Each member
// runs a workspace flow on the one ports object, and the flow reloads what
// its change touches; the editor, its hooks and its dialogs change nothing
// through the facade themselves. (They still read through it: the links,
// reminders and templates they list.)

import type { Api } from "../services/api";
import type { NewReminder } from "./BottomBar";
import type { ConflictingCopy, SaveRequest } from "./useNoteSave";

type AddAttachment = Api["addAttachment"];

export interface EditorCommands {
  /**
   * Saves the note the editor names; resolves with the server's new version,
   * fails on error (NoteChanged when the note moved on past `base_updated_at`).
   */
  saveNote(noteId: string, fields: SaveRequest): Promise<{ updated_at: string }>;
  /**
   * Keeps the user's text as a new note beside the open one: the note was
   * changed by someone else and the conflict was left unsettled.
   */
  saveConflictingCopy(copy: ConflictingCopy): Promise<void>;
  /** Asks, then deletes the open note. */
  deleteNote(): void;
  /** Sets the open note's template mark: marking asks first and offers Undo. */
  setTemplateMark(noteId: string, flag: boolean): void;
  /** Links `noteId` to the notes in `link` and unlinks it from those in `unlink`; a call that fails is dropped. */
  syncNoteLinks(noteId: string, change: { link: readonly string[]; unlink: readonly string[] }): Promise<void>;
  /** Fails with the server's refusal. */
  addReminder(noteId: string, reminder: NewReminder): Promise<void>;
  dismissReminder(reminderId: string): Promise<void>;
  /** Uploads one file as an attachment of its note; fails with the reason. */
  addAttachment(...args: Parameters<AddAttachment>): ReturnType<AddAttachment>;
}

/** A new note as the new-note dialog asks for it. */
export type NewNoteRequest =
  | { from: "blank"; notebookId: number; title: string; isTemplate: boolean }
  /** A null title leaves the title to the template's derived one. */
  | { from: "template"; templateId: string; notebookId: number; title: string | null };
