// The tags that pass the filter; the caller hides the section when none does.

import type { TagLine } from "../../services/api/records";
import type { SidebarSelection } from "../workspaceState";
import { activateOnKey } from "./keys";
import { SectionToggle } from "./SectionToggle";

export function TagSection({
  tags,
  collapsed,
  onToggleCollapsed,
  selection,
  onSelect,
}: {
  tags: readonly TagLine[];
  collapsed: boolean;
  onToggleCollapsed: () => void;
  selection: SidebarSelection;
  onSelect: (selection: SidebarSelection) => void;
}) {
  return (
    <>
      <div className="section-title">
        <SectionToggle collapsed={collapsed} noun="tags" onToggle={onToggleCollapsed} />
        <span>Tags</span>
      </div>
      {!collapsed &&
        tags.map((tag) => {
          const active = selection.kind === "tag" && selection.id === tag.id;
          const select = () => onSelect({ kind: "tag", id: tag.id });
          return (
            <div key={tag.id} className={active ? "item tag-item active" : "item tag-item"} tabIndex={0} onClick={select} onKeyDown={activateOnKey(select)}>
              <span className="glyph">#</span>
              <span className="nb-name">{tag.name}</span>
              <span className="count">{tag.note_count}</span>
            </div>
          );
        })}
    </>
  );
}
