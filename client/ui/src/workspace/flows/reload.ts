// What each change touches, said once. A flow that changed something names
// its row here and reload() loads exactly those lists, so how far a change
// reaches is read in one table rather than in every flow.

import { loadAllNotes, loadLibrary, loadList } from "./loads";
import { reloadOpenNote } from "./openFlows";
import type { WorkspacePorts } from "./ports";

/**
 * What the workspace shows that a change can make stale: the library (the
 * dockets with their counts, the tags, the template count), the list shown,
 * the all-notes list (the link picker's) and the open note.
 */
export type Resource = "library" | "list" | "allNotes" | "openNote";

export const TOUCHES = {
  /** A body or title edit: the save's reply updates the open note and its card; no count moves. */
  bodyEdit: [],
  /** Tags added or dropped move the sidebar's tag list and counts. */
  tagEdit: ["library"],
  /** A new note, blank or from a template: a count, the list and the link picker. */
  create: ["library", "list", "allNotes"],
  /** The user's text kept beside a colleague's change: a new note like any other, so a count moves too. */
  conflictingCopy: ["library", "list", "allNotes"],
  delete: ["library", "list", "allNotes"],
  /** A template leaves its docket's list and All notes, and joins Templates (or back). */
  templateMark: ["library", "list", "allNotes"],
  /** The same, for the note open in the editor: it takes the new mark too. */
  templateMarkOfOpenNote: ["library", "list", "allNotes", "openNote"],
  notebookCreate: ["library"],
  /** The list's pills and heading name the docket. */
  notebookRename: ["library", "list"],
  /** The pinned patient summary: a count and the list it is pinned to. */
  patientSummary: ["library", "list"],
  /** Sharing changed: dockets may appear, leave or change their shared mark. */
  access: ["library", "list"],
  /** The admin console's steps (an import, a restore, users) can change anything the user sees. */
  console: ["library", "list"],
  /** ENEX files imported into new dockets. */
  bulkImport: ["library", "list", "allNotes"],
  /** Someone shared a docket with the user or created one. */
  notebookAppeared: ["library"],
  /** Reminders, links and attachments show in the editor only, which lists them again itself. */
  reminder: [],
  noteLinks: [],
  attachment: [],
} as const satisfies Record<string, readonly Resource[]>;

export type Change = keyof typeof TOUCHES;

const LOADS: Record<Resource, (ports: WorkspacePorts) => Promise<void>> = {
  library: loadLibrary,
  list: loadList,
  allNotes: loadAllNotes,
  openNote: async (ports) => {
    const open = ports.getState().openNote;
    if (open !== null) await reloadOpenNote(ports, open.id);
  },
};

// Fixed, whatever order a row names them in: the list's pills read the dockets just loaded.
const ORDER: readonly Resource[] = ["library", "list", "allNotes", "openNote"];

/**
 * Loads the named resources one after another, each awaited. One that fails
 * does not keep the next from loading; the first failure is passed on once
 * all have been tried.
 */
export async function reload(ports: WorkspacePorts, ...resources: Resource[]): Promise<void> {
  let firstFailure: { reason: unknown } | null = null;
  for (const resource of ORDER) {
    if (!resources.includes(resource)) continue;
    try {
      await LOADS[resource](ports);
    } catch (reason) {
      firstFailure ??= { reason };
    }
  }
  if (firstFailure !== null) throw firstFailure.reason;
}

/** What `change` touches, loaded. */
export function reloadAfter(ports: WorkspacePorts, change: Change): Promise<void> {
  return reload(ports, ...TOUCHES[change]);
}
