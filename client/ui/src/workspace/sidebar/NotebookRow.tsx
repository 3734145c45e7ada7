// One docket line: its box in manage mode, the name (or the inline rename
// field), the count and "⋯". Memoised on what it shows, so a click, a chosen
// box or a typed letter redraws one line, not thousands.

import { memo, useLayoutEffect, useRef } from "react";

import { menuPointUnder } from "../ContextMenu";
import { NOTEBOOK_NAME_MAX } from "../flows/notebookFlows";
import { activateOnKey } from "./keys";

export interface NotebookRowHandlers {
  onClick: (id: number) => void;
  onToggle: (id: number) => void;
  onStartRename: (id: number, name: string) => void;
  onRenameText: (text: string) => void;
  /** commit false: Escape; the blur that follows finds the rename already over. */
  onRenameEnd: (commit: boolean) => void;
  /** `anchor`: the row or button the menu opens from. */
  onMenu: (id: number, name: string, x: number, y: number, anchor: Element) => void;
}

export interface NotebookRowProps {
  id: number;
  name: string;
  count: number;
  active: boolean;
  manage: boolean;
  chosen: boolean;
  /** The inline rename field's text while this docket is renamed, else null. */
  renameText: string | null;
  handlers: NotebookRowHandlers;
}

// The line the focus was just moved to by another line's effect in the same
// commit, whose own effect must not move it on again down the column.
let focusFollowedTo: HTMLElement | null = null;

export const NotebookRow = memo(function NotebookRow({ id, name, count, active, manage, chosen, renameText, handlers }: NotebookRowProps) {
  const field = useRef<HTMLInputElement>(null);
  const line = useRef<HTMLDivElement>(null);
  const shown = useRef(id);
  const renaming = renameText !== null;
  useLayoutEffect(() => {
    if (!renaming) return;
    field.current?.focus();
    field.current?.select();
  }, [renaming]);
  // Lines are kept by their place in the column, so a list that changes under
  // the focused line (a colleague's new docket above it) makes it show another
  // docket: the focus follows the docket the user was on, where it is drawn,
  // so Return does not open a docket the user never chose.
  useLayoutEffect(() => {
    const before = shown.current;
    shown.current = id;
    const element = line.current;
    if (element !== null && element === focusFollowedTo) {
      // The focus came here in this commit, following its docket: it stays.
      focusFollowedTo = null;
      return;
    }
    if (before === id || element === null || document.activeElement !== element) return;
    const target = element.closest(".sidebar")?.querySelector<HTMLElement>(`.notebook-item[data-docket-id="${before}"]`);
    if (!target) return;
    focusFollowedTo = target;
    queueMicrotask(() => {
      focusFollowedTo = null;
    });
    target.focus();
  }, [id]);

  const classes = ["item", "notebook-item"];
  if (active) classes.push("active");
  if (manage) classes.push("manage");

  return (
    <div
      ref={line}
      className={classes.join(" ")}
      data-docket-id={id}
      tabIndex={0}
      onClick={() => {
        if (!renaming) handlers.onClick(id);
      }}
      onKeyDown={activateOnKey(() => {
        if (!renaming) handlers.onClick(id);
      })}
      onContextMenu={(event) => {
        if (manage || renaming) return;
        event.preventDefault();
        handlers.onMenu(id, name, event.clientX, event.clientY, event.currentTarget);
      }}
    >
      {manage && (
        <input
          type="checkbox"
          className="nb-checkbox"
          aria-label={`Choose ${name}`}
          checked={chosen}
          onClick={(event) => event.stopPropagation()}
          onChange={() => handlers.onToggle(id)}
        />
      )}
      <span className="glyph">📓</span>
      {renaming ? (
        <input
          ref={field}
          type="text"
          className="nb-name-input"
          aria-label={`New name for ${name}`}
          maxLength={NOTEBOOK_NAME_MAX}
          value={renameText}
          onClick={(event) => event.stopPropagation()}
          onDoubleClick={(event) => event.stopPropagation()}
          onChange={(event) => handlers.onRenameText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              handlers.onRenameEnd(true);
            } else if (event.key === "Escape") {
              event.preventDefault();
              handlers.onRenameEnd(false);
            }
          }}
          onBlur={() => handlers.onRenameEnd(true)}
        />
      ) : (
        <span
          className="nb-name"
          title="Double-click to rename"
          onDoubleClick={() => {
            if (!manage) handlers.onStartRename(id, name);
          }}
        >
          {name}
        </span>
      )}
      <span className="count">{count}</span>
      {!manage && !renaming && (
        <button
          type="button"
          className="nb-more"
          title="More actions"
          aria-label={`Actions for ${name}`}
          onClick={(event) => {
            event.stopPropagation();
            const point = menuPointUnder(event.currentTarget);
            handlers.onMenu(id, name, point.x, point.y, event.currentTarget);
          }}
        >
          ⋯
        </button>
      )}
    </div>
  );
});
