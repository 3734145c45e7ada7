// Picks a note to link to: the notes the main view shows, less the open one,
// filtered on title or docket, at most twelve.

import { useEffect, useRef, useState } from "react";

import type { NoteSummary } from "../services/api";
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
  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div
        className="modal link-picker-modal"
        role="dialog"
        aria-modal="true"
        aria-label={EDITOR_TEXT.pickerHeader}
        onKeyDown={(event) => {
          if (event.key === "Escape") onClose();
        }}
      >
        <div className="modal-header">{EDITOR_TEXT.pickerHeader}</div>
        <input
          ref={search}
          className="link-search"
          type="search"
          value={filter}
          placeholder={EDITOR_TEXT.pickerSearch}
          aria-label={EDITOR_TEXT.pickerSearch}
          onChange={(event) => setFilter(event.target.value)}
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
        <div className="popover-actions">
          <button type="button" className="ghost" onClick={onClose}>
            {EDITOR_TEXT.cancel}
          </button>
        </div>
      </div>
    </div>
  );
}
