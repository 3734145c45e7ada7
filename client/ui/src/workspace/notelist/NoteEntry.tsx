// One note of the list, as a card or as a row. Entries are memoised on what
// they show, not on the record's identity: a list reload hands new objects
// for the same notes, and a selection change must redraw two entries, not all.

import { memo, type KeyboardEvent, type MouseEvent } from "react";

import type { NoteSummary } from "../../services/api";
import { formatRelativeTime } from "../../services/time/serverTime";
import { menuPointUnder } from "../ContextMenu";
import { Snippet } from "./Snippet";

export const UNTITLED = "Untitled";

export interface NoteEntryProps {
  note: NoteSummary;
  active: boolean;
  chosen: boolean;
  selectMode: boolean;
  showNotebookPill: boolean;
  /** The time the relative labels are counted from, to the minute. */
  now: number;
  onActivate: (id: string) => void;
  onToggle: (id: string) => void;
  /** `anchor`: the entry or button the menu opens from. */
  onMenu: (note: NoteSummary, x: number, y: number, anchor: Element) => void;
}

function sameEntry(a: NoteEntryProps, b: NoteEntryProps): boolean {
  return (
    a.active === b.active &&
    a.chosen === b.chosen &&
    a.selectMode === b.selectMode &&
    a.showNotebookPill === b.showNotebookPill &&
    a.now === b.now &&
    a.onActivate === b.onActivate &&
    a.onToggle === b.onToggle &&
    a.onMenu === b.onMenu &&
    a.note.id === b.note.id &&
    a.note.title === b.note.title &&
    a.note.snippet === b.note.snippet &&
    a.note.preview === b.note.preview &&
    a.note.updated_at === b.note.updated_at &&
    a.note.notebook_name === b.note.notebook_name &&
    a.note.is_template === b.note.is_template
  );
}

/** The handlers, box and "⋯" button cards and rows share. */
function entryParts({ note, onActivate, onToggle, onMenu, selectMode, chosen }: NoteEntryProps) {
  return {
    onClick: () => onActivate(note.id),
    onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => {
      if (event.target !== event.currentTarget) return;
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        onActivate(note.id);
      }
    },
    onContextMenu: (event: MouseEvent<HTMLDivElement>) => {
      event.preventDefault();
      if (!selectMode) onMenu(note, event.clientX, event.clientY, event.currentTarget);
    },
    checkbox: selectMode ? (
      <input
        type="checkbox"
        className="note-check"
        checked={chosen}
        aria-label={`Choose ${note.title || UNTITLED}`}
        onClick={(event) => event.stopPropagation()}
        onChange={() => onToggle(note.id)}
      />
    ) : null,
    more: (className: string) =>
      selectMode ? null : (
        <button
          type="button"
          className={className}
          title="More actions"
          aria-label={`Actions for ${note.title || UNTITLED}`}
          onClick={(event) => {
            event.stopPropagation();
            const point = menuPointUnder(event.currentTarget);
            onMenu(note, point.x, point.y, event.currentTarget);
          }}
        >
          ⋯
        </button>
      ),
  };
}

function entryClass(base: string, props: NoteEntryProps): string {
  const lit = props.selectMode ? props.chosen : props.active;
  return lit ? `${base} active` : base;
}

export const NoteCard = memo(function NoteCard(props: NoteEntryProps) {
  const { note, showNotebookPill, now } = props;
  const h = entryParts(props);
  return (
    <div className={entryClass("note-card", props)} tabIndex={0} onClick={h.onClick} onKeyDown={h.onKeyDown} onContextMenu={h.onContextMenu}>
      {h.checkbox && <div className="note-check-slot">{h.checkbox}</div>}
      <div className="card-body">
        <div className="card-title">{note.title || UNTITLED}</div>
        <Snippet className="card-snippet" text={note.snippet} preview={note.preview} />
        <div className="card-meta">
          {note.is_template && (
            <span className="card-tpl-pill" title="Template">
              template
            </span>
          )}
          {showNotebookPill && note.notebook_name !== "" && (
          <span className="notebook-pill" title={note.notebook_name}>
            {note.notebook_name}
          </span>
        )}
          <span className="card-time">{formatRelativeTime(note.updated_at, now)}</span>
        </div>
      </div>
      {h.more("card-more")}
    </div>
  );
}, sameEntry);

export const NoteRow = memo(function NoteRow(props: NoteEntryProps) {
  const { note, showNotebookPill, now } = props;
  const h = entryParts(props);
  return (
    <div className={entryClass("note-row", props)} tabIndex={0} onClick={h.onClick} onKeyDown={h.onKeyDown} onContextMenu={h.onContextMenu}>
      {h.checkbox}
      <div className="row-main">
        <div className="row-title">
          {note.title || UNTITLED}
          {note.is_template && (
            <span className="row-tpl-pill" title="Template">
              template
            </span>
          )}
        </div>
        <Snippet className="row-snippet" text={note.snippet} preview={note.preview} />
      </div>
      <div className="row-meta">
        {showNotebookPill && note.notebook_name !== "" && (
          <span className="notebook-pill" title={note.notebook_name}>
            {note.notebook_name}
          </span>
        )}
        <span className="row-time">{formatRelativeTime(note.updated_at, now)}</span>
      </div>
      {h.more("row-more")}
    </div>
  );
}, sameEntry);
