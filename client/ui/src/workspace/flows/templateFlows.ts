// The template flag of a note: the one road of the note menu's "Use as
// template" and, through the main view, of the editor's switch. A note marked
// as a template leaves its docket's list and All notes, so the lists that
// count and show it are loaded again once the server has taken the flag.

import type { WorkspaceApi } from "./ports";

export interface TemplatePorts {
  api: Pick<WorkspaceApi, "setTemplateFlag">;
  /** Reloads the library and the list; awaited before the change counts as done. */
  reloadLibrary: () => Promise<void>;
}

/** Sets note `noteId`'s template flag; the server's refusal is thrown as it came, and nothing is reloaded then. */
export async function setTemplateFlag(ports: TemplatePorts, noteId: string, flag: boolean): Promise<void> {
  await ports.api.setTemplateFlag(noteId, flag);
  await ports.reloadLibrary();
}
