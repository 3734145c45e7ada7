// Placeholder until the new-note dialog arrives ([W3] replaces it): draws nothing.

import type { NotebookSummary } from "../services/api";

export interface NewNoteModalProps {
  notebooks: NotebookSummary[];
  defaultNotebookId: number | null;
  kind?: "note" | "template";
  onClose: () => void;
  onCreated: (noteId: string) => void;
}

export function NewNoteModal(_props: NewNoteModalProps) {
  return null;
}
