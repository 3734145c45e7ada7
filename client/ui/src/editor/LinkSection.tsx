// The note's links to other notes and the notes that link to it.

import { EDITOR_TEXT } from "./editorText";

export interface LinkedNote {
  id: string;
  title: string;
  notebook_name: string;
}

interface LinkListProps {
  label: string;
  arrow: string;
  notes: LinkedNote[];
  onOpen: (noteId: string) => void;
}

function LinkList({ label, arrow, notes, onOpen }: LinkListProps) {
  if (notes.length === 0) return null;
  return (
    <>
      <div className="link-label">{label}</div>
      <div className="link-list">
        {notes.map((note) => (
          <button key={note.id} type="button" onClick={() => onOpen(note.id)}>
            {arrow} {note.title || EDITOR_TEXT.untitled} <span className="link-crumb crumb">{note.notebook_name}</span>
          </button>
        ))}
      </div>
    </>
  );
}

export interface LinkSectionProps {
  outgoing: LinkedNote[];
  backlinks: LinkedNote[];
  onOpen: (noteId: string) => void;
}

export function LinkSection({ outgoing, backlinks, onOpen }: LinkSectionProps) {
  if (outgoing.length === 0 && backlinks.length === 0) return null;
  return (
    <div className="link-section">
      <LinkList label={EDITOR_TEXT.linksFrom} arrow="→" notes={outgoing} onOpen={onOpen} />
      <LinkList label={EDITOR_TEXT.linkedFrom} arrow="←" notes={backlinks} onOpen={onOpen} />
    </div>
  );
}
