// "All notes" and "Templates".

import type { SidebarSelection } from "../workspaceState";
import { activateOnKey } from "./keys";

export function LibrarySection({
  selection,
  total,
  templateCount,
  onSelect,
}: {
  selection: SidebarSelection;
  total: number;
  templateCount: number;
  onSelect: (selection: SidebarSelection) => void;
}) {
  const entry = (kind: "all" | "templates", glyph: string, label: string, count: number) => (
    <div
      className={selection.kind === kind ? "item active" : "item"}
      tabIndex={0}
      onClick={() => onSelect({ kind })}
      onKeyDown={activateOnKey(() => onSelect({ kind }))}
    >
      <span className="glyph">{glyph}</span>
      <span className="nb-name">{label}</span>
      <span className="count">{count}</span>
    </div>
  );
  return (
    <>
      <div className="section-title">Library</div>
      {entry("all", "≡", "All notes", total)}
      {entry("templates", "▤", "Templates", templateCount)}
    </>
  );
}
