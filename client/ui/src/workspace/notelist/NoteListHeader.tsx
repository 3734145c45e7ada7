// The list's sticky header: heading, count and view switch, or the select
// mode's buttons.

import type { ViewMode } from "../../services/preferences";

const VIEW_BUTTONS: { mode: ViewMode; glyph: string; label: string }[] = [
  { mode: "card", glyph: "▦", label: "Card view" },
  { mode: "list", glyph: "☰", label: "List view" },
];

export interface NoteListHeaderProps {
  title: string;
  count: number;
  viewMode: ViewMode;
  onChangeViewMode: (mode: ViewMode) => void;
  selectMode: boolean;
  chosenCount: number;
  canDelete: boolean;
  onEnterSelect: () => void;
  onChooseAll: () => void;
  onDeleteChosen: () => void;
  onCancelSelect: () => void;
}

export function NoteListHeader(props: NoteListHeaderProps) {
  const { title, count, viewMode, onChangeViewMode, selectMode, chosenCount, canDelete } = props;
  const n = chosenCount === 0 ? "" : String(chosenCount);
  return (
    <div className="header">
      <span className="header-title">{title}</span>
      {!selectMode && <span className="count">{count}</span>}
      <div className="header-actions">
        {selectMode ? (
          <>
            <button type="button" title="Select all visible" onClick={props.onChooseAll}>
              All
            </button>
            <button
              type="button"
              className="danger"
              title={`Delete ${chosenCount} selected note(s)`}
              disabled={chosenCount === 0 || !canDelete}
              onClick={props.onDeleteChosen}
            >
              {`🗑 ${n}`}
            </button>
            <button type="button" title="Cancel" onClick={props.onCancelSelect}>
              ✕
            </button>
          </>
        ) : (
          <>
            {canDelete && (
              <button type="button" title="Select notes to delete" aria-label="Select notes" onClick={props.onEnterSelect}>
                ☑
              </button>
            )}
            <div className="view-toggle">
              {VIEW_BUTTONS.map(({ mode, glyph, label }) => (
                <button
                  key={mode}
                  type="button"
                  className={viewMode === mode ? "active" : undefined}
                  title={label}
                  aria-label={label}
                  aria-pressed={viewMode === mode}
                  onClick={() => onChangeViewMode(mode)}
                >
                  {glyph}
                </button>
              ))}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
