// The items of a note's context menu, in their order.

import type { NoteSummary } from "../../services/api";
import type { MenuItem } from "../ContextMenu";

export interface NoteMenuActions {
  onShare: (note: NoteSummary) => void;
  onToggleTemplate: (note: NoteSummary) => void;
  /** Absent when the list offers no deletion: the item shows, disabled. */
  onDelete?: (note: NoteSummary) => void;
}

export function noteMenuItems(note: NoteSummary, actions: NoteMenuActions): MenuItem[] {
  const onDelete = actions.onDelete;
  return [
    { label: "Share…", icon: "👤", onClick: () => actions.onShare(note) },
    { label: note.is_template ? "Unmark as template" : "Mark as template", icon: "▤", onClick: () => actions.onToggleTemplate(note) },
    { kind: "separator" },
    { label: "Delete", icon: "×", danger: true, disabled: onDelete === undefined, onClick: () => onDelete?.(note) },
  ];
}
