// The tags that pass the filter; the caller hides the section when none does.
// A clinic's hundreds of tags are windowed like the dockets above them, so a
// key in the filter never draws or drops them all.

import type { TagLine } from "../../services/api/records";
import type { SidebarSelection } from "../workspaceState";
import { activateOnKey } from "./keys";
import { SectionToggle } from "./SectionToggle";
import { WindowedList } from "../WindowedList";
import { lineKey, SIDEBAR_DRAW_WHOLE_UP_TO } from "./sidebarModel";

/** A tag line's height as the style sheet draws it; drawn lines are measured. */
const TAG_ROW_HEIGHT = 28;

export function TagSection({
  tags,
  collapsed,
  onToggleCollapsed,
  selection,
  onSelect,
  scrollElement,
}: {
  tags: readonly TagLine[];
  collapsed: boolean;
  onToggleCollapsed: () => void;
  selection: SidebarSelection;
  onSelect: (selection: SidebarSelection) => void;
  /** The sidebar, which scrolls the tags with the dockets. */
  scrollElement: () => HTMLElement | null;
}) {
  return (
    <>
      <div className="section-title">
        <SectionToggle collapsed={collapsed} noun="tags" onToggle={onToggleCollapsed} />
        <span>Tags</span>
      </div>
      {!collapsed && (
        <WindowedList
          count={tags.length}
          scrollElement={scrollElement}
          estimateSize={TAG_ROW_HEIGHT}
          drawWholeUpTo={SIDEBAR_DRAW_WHOLE_UP_TO}
          getKey={(index) => lineKey(index, tags[index]!.id)}
          renderItem={(index) => {
            const tag = tags[index]!;
            const active = selection.kind === "tag" && selection.id === tag.id;
            const select = () => onSelect({ kind: "tag", id: tag.id });
            return (
              <div className={active ? "item tag-item active" : "item tag-item"} tabIndex={0} onClick={select} onKeyDown={activateOnKey(select)}>
                <span className="glyph">#</span>
                <span className="nb-name">{tag.name}</span>
                <span className="count">{tag.note_count}</span>
              </div>
            );
          }}
        />
      )}
    </>
  );
}
