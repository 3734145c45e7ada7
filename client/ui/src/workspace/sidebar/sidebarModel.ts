// The sidebar's rules, apart from drawing: which dockets and tags a filter
// shows, the "All notes" total, the manage mode's "☑ All" toggle, which
// docket an open menu acts on, and up to how many lines a column is drawn whole.

import type { MenuItem } from "../ContextMenu";

export interface Named {
  id: number;
  name: string;
}

/**
 * The sidebar shows about twenty lines, and a windowed column draws a dozen
 * more around them: a filter that leaves more than this many is windowed too.
 * WebKitGTK lays out a hundred docket lines drawn whole in 50–100 ms, several
 * frames for one key.
 */
export const SIDEBAR_DRAW_WHOLE_UP_TO = 40;

/**
 * A drawn line's key: its place in the column, not the entry it shows. A key
 * typed into the filter then writes new names into the lines already drawn;
 * keyed by id, it dropped and built a screenful of lines, and WebKitGTK
 * styled and laid out each new one from nothing. The docket under inline
 * rename keys its line by its id instead (the field is a new element anyway),
 * so when the list changes under it the field moves with its docket and
 * keeps the focus and the text being typed. A line a menu opened from keeps
 * its place key: the menu holds that element to know which scrolls close it.
 */
export function lineKey(index: number, id: number, renamedId?: number): string | number {
  return id === renamedId ? `renamed-${id}` : index;
}

/** The filter as it is compared: trimmed and lower-cased. */
export function filterKey(text: string): string {
  return text.trim().toLowerCase();
}

// Lower-cased names per list handed in: a clinic's thousands of dockets are
// lower-cased once per list, not once per key typed into the filter.
const lowerCasedNames = new WeakMap<readonly { name: string }[], string[]>();

/** Folds a list's names ahead of the first key typed into the filter. */
export function foldNames(entries: readonly { name: string }[]): void {
  lowerCased(entries);
}

function lowerCased(entries: readonly { name: string }[]): string[] {
  let names = lowerCasedNames.get(entries);
  if (names === undefined) {
    names = entries.map((entry) => entry.name.toLowerCase());
    lowerCasedNames.set(entries, names);
  }
  return names;
}

/** The entries whose lower-cased name holds the filter, in the order handed in. */
export function filterByName<T extends { name: string }>(entries: readonly T[], filter: string): T[] {
  const key = filterKey(filter);
  if (key === "") return entries as T[];
  const names = lowerCased(entries);
  return entries.filter((_, index) => names[index]!.includes(key));
}

/** "All notes" counts every docket, whatever the filter hides. */
export function allNotesTotal(notebooks: readonly { note_count: number }[]): number {
  let total = 0;
  for (const notebook of notebooks) total += notebook.note_count;
  return total;
}

export function allVisibleChosen(visibleIds: readonly number[], chosen: ReadonlySet<number>): boolean {
  return visibleIds.length > 0 && visibleIds.every((id) => chosen.has(id));
}

/** "☑ All": clears when every visible docket is chosen, else chooses exactly the visible ones. */
export function toggleAllVisible(visibleIds: readonly number[], chosen: ReadonlySet<number>): Set<number> {
  return allVisibleChosen(visibleIds, chosen) ? new Set() : new Set(visibleIds);
}

/**
 * The docket a menu acts on: as it is listed now (a rename may have landed
 * since the menu opened), or as recorded at opening when it is gone.
 */
export function menuNotebook(recorded: Named, notebooks: readonly Named[]): Named {
  const listed = notebooks.find((notebook) => notebook.id === recorded.id);
  return listed ? { id: listed.id, name: listed.name } : recorded;
}

export interface NotebookMenuActions {
  onShare: () => void;
  onRename: () => void;
  onExport: () => void;
  onManageAccess: () => void;
  onDelete: () => void;
}

export function notebookMenuItems(actions: NotebookMenuActions): MenuItem[] {
  return [
    { label: "Share…", icon: "👤", onClick: actions.onShare },
    { label: "Rename", icon: "✎", onClick: actions.onRename },
    { label: "Export…", icon: "↓", onClick: actions.onExport },
    { label: "Manage access…", icon: "🔑", onClick: actions.onManageAccess },
    { kind: "separator" },
    { label: "Delete", icon: "×", danger: true, onClick: actions.onDelete },
  ];
}
