// What the editor pane holds at this moment: the live editor instance, the
// note its document belongs to and the version last taken in. Saves,
// uploads and link loads finish after the user may have moved on; each
// asks here whether the note it worked for is still the one on screen
// before it touches the document or the pane.

import type { Editor } from "@tiptap/core";
import { useRef } from "react";

import type { DocumentSource } from "./sourceDocument";
import type { NoteVersion } from "./takeIn";

/** The note the document holds, with its title and tags as loaded. */
export interface HeldNote {
  id: string;
  notebookId: number;
  title: string;
  tags: string[];
}

export interface EditorHold {
  editor: Editor | null;
  note: HeldNote | null;
  /** The version last taken in; null before the first. */
  version: NoteVersion | null;
  /** The body the document was last loaded from or saved as. */
  lastBody: string;
  /** The stored text of the blocks the document was read from: a save writes untouched blocks as stored. */
  source: DocumentSource | null;
}

export function holds(hold: EditorHold, noteId: string): boolean {
  return hold.note?.id === noteId;
}

/** The live editor while it still holds `noteId`; null once the user moved on or it was destroyed. */
export function editorHolding(hold: EditorHold, noteId: string): Editor | null {
  const { editor } = hold;
  return editor && !editor.isDestroyed && holds(hold, noteId) ? editor : null;
}

/** One hold per pane, the same object for its whole life. */
export function useEditorHold(initialBody: string): EditorHold {
  const hold = useRef<EditorHold | null>(null);
  if (hold.current === null) hold.current = { editor: null, note: null, version: null, lastBody: initialBody, source: null };
  return hold.current;
}
