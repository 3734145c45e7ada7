// Placeholder until the note list arrives ([W2] replaces it): the empty region with the real props.

import type { NoteSummary } from "../services/api";
import type { ViewMode } from "../services/preferences";

export interface NoteListProps {
  notes: NoteSummary[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  title: string;
  showNotebookPill?: boolean;
  viewMode: ViewMode;
  onChangeViewMode: (mode: ViewMode) => void;
  pinnedNoteId?: string | null;
  onGenerateMaster?: () => Promise<void>;
  onDeleteNotes?: (ids: string[]) => void;
  onLibraryChanged?: () => Promise<void>;
}

export function NoteList({ title }: NoteListProps) {
  return <section className="notelist" aria-label={title} />;
}
