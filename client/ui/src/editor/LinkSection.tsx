// The note's links to other notes and the notes that link to it.

import { EDITOR_TEXT } from "./editorText";
import { openNoteLink } from "./schema/openNoteLink";

export interface LinkedNote {
  id: string;
  title: string;
  notebook_name: string;
}

function LinkList({ label, arrow, notes }: { label: string; arrow: string; notes: LinkedNote[] }) {
  if (notes.length === 0) return null;
  return (
    <>
      <div className="link-label">{label}</div>
      <div className="link-list">
        {notes.map((note) => (
          <button key={note.id} type="button" onClick={() => openNoteLink(note.id)}>
            {arrow} {note.title || EDITOR_TEXT.untitled} <span className="link-crumb crumb">{note.notebook_name}</span>
          </button>
        ))}
      </div>
    </>
  );
}

export function LinkSection({ outgoing, backlinks }: { outgoing: LinkedNote[]; backlinks: LinkedNote[] }) {
  if (outgoing.length === 0 && backlinks.length === 0) return null;
  return (
    <div className="link-section">
      <LinkList label={EDITOR_TEXT.linksFrom} arrow="→" notes={outgoing} />
      <LinkList label={EDITOR_TEXT.linkedFrom} arrow="←" notes={backlinks} />
    </div>
  );
}
