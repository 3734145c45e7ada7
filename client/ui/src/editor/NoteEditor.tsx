// Placeholder until the note editor arrives ([W3] replaces it): the editor region with the real props.

import type { AttachmentRef, NoteDetail, NoteSummary } from "../services/api";

export interface NoteEditorSave {
  title: string;
  body_md: string;
  tags: string[];
}

export interface NoteEditorProps {
  note: NoteDetail;
  notes: NoteSummary[];
  vaultPath: string;
  currentUserId: string;
  /** Saves the note the editor names; resolves when done, fails on error. */
  onSave: (noteId: string, fields: NoteEditorSave) => Promise<void>;
  onDelete: () => void;
  onExport: () => void;
  onAttachmentOpen: (attachment: AttachmentRef) => void;
  onTemplateFlagChanged: () => void;
  onRefreshRequested: (noteId: string) => void;
}

export function NoteEditor(_props: NoteEditorProps) {
  return <main className="editor" />;
}
