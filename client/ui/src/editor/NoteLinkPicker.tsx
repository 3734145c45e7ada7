// Picks a note to link to: the notes the main view shows, less the open one,
// filtered on title or docket, at most twelve.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import type { NoteSummary } from "../services/api";
import { Dialog } from "../shared/Dialog";
import { SearchField } from "../shared/SearchField";
import { EDITOR_TEXT } from "./editorText";

export const PICKER_LIMIT = 12;

export function linkCandidates(notes: readonly NoteSummary[], openNoteId: string, filter: string): NoteSummary[] {
  const needle = filter.trim().toLowerCase();
  const matches = notes.filter(
    (note) =>
      note.id !== openNoteId &&
      (needle === "" || note.title.toLowerCase().includes(needle) || note.notebook_name.toLowerCase().includes(needle)),
  );
  return matches.slice(0, PICKER_LIMIT);
}

export interface NoteLinkPickerProps {
  notes: readonly NoteSummary[];
  openNoteId: string;
  relativeTime: (text: string) => string;
  onPick: (note: NoteSummary) => void;
  onClose: () => void;
}

export function NoteLinkPicker({ notes, openNoteId, relativeTime, onPick, onClose }: NoteLinkPickerProps) {
  const [filter, setFilter] = useState("");
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => search.current?.focus(), []);
  const candidates = linkCandidates(notes, openNoteId, filter);
  const closeOnEscape = (event: KeyboardEvent) => {
    if (event.key === "Escape") onClose();
  };
  return (
    <Dialog label={EDITOR_TEXT.pickerHeader} className="link-picker-modal" onClose={onClose} closeLabel={EDITOR_TEXT.cancel} onKeyDown={closeOnEscape}>
      <SearchField
        inputRef={search}
        className="link-search"
        label={EDITOR_TEXT.pickerSearch}
        value={filter}
        onChange={setFilter}
        onKeyDown={(event) => {
          if (event.key === "Enter" && candidates[0]) onPick(candidates[0]);
        }}
      />
      <div className="link-picker" role="listbox" aria-label={EDITOR_TEXT.pickerHeader}>
        {candidates.length === 0 ? (
          <div className="empty">{EDITOR_TEXT.noMatches}</div>
        ) : (
          candidates.map((note) => (
            <button key={note.id} type="button" role="option" aria-selected={false} onClick={() => onPick(note)}>
              <div className="picker-title">{note.title || EDITOR_TEXT.untitled}</div>
              <div className="picker-meta">
                {note.notebook_name} · {relativeTime(note.updated_at)}
              </div>
            </button>
          ))
        )}
      </div>
    </Dialog>
  );
}
