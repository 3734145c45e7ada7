// One docket line: its box in manage mode, the name (or the inline rename
// field), the count and "⋯". Memoised on what it shows, so a click, a chosen
// box or a typed letter redraws one line, not thousands.

import { memo, useLayoutEffect, useRef } from "react";

import { menuPointUnder } from "../ContextMenu";
import { DOCKET_NAME_MAX } from "./RenameDocketModal";
import { activateOnKey } from "./keys";

export interface DocketRowHandlers {
  onClick: (id: number) => void;
  onToggle: (id: number) => void;
  onStartRename: (id: number, name: string) => void;
  onRenameText: (text: string) => void;
  /** commit false: Escape; the blur that follows finds the rename already over. */
  onRenameEnd: (commit: boolean) => void;
  onMenu: (id: number, name: string, x: number, y: number) => void;
}

export interface DocketRowProps {
  id: number;
  name: string;
  count: number;
  active: boolean;
  manage: boolean;
  chosen: boolean;
  /** The inline rename field's text while this docket is renamed, else null. */
  renameText: string | null;
  handlers: DocketRowHandlers;
}

export const DocketRow = memo(function DocketRow({ id, name, count, active, manage, chosen, renameText, handlers }: DocketRowProps) {
  const field = useRef<HTMLInputElement>(null);
  const renaming = renameText !== null;
  useLayoutEffect(() => {
    if (!renaming) return;
    field.current?.focus();
    field.current?.select();
  }, [renaming]);

  const classes = ["item", "notebook-item"];
  if (active) classes.push("active");
  if (manage) classes.push("manage");

  return (
    <div
      className={classes.join(" ")}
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
        handlers.onMenu(id, name, event.clientX, event.clientY);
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
          maxLength={DOCKET_NAME_MAX}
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
            handlers.onMenu(id, name, point.x, point.y);
          }}
        >
          ⋯
        </button>
      )}
    </div>
  );
});
