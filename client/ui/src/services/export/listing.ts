// Every note of a docket, page by page, in the server's order (newest change
// first). More is asked for than the server gives (it answers at most 500),
// so the loop follows the reply's total, not the page size.

import type { ServerConnection } from "../rest/apiRequest";
import type { RestApi } from "../rest/restApi";
import type { NoteListItem } from "../rest/wire";

export const LISTING_PAGE_LIMIT = 10_000;

export async function listAllNotesOfNotebook(rest: RestApi, connection: () => ServerConnection, notebookId: number): Promise<NoteListItem[]> {
  const notes: NoteListItem[] = [];
  for (;;) {
    const page = await rest.listNotesInNotebook(connection(), notebookId, { limit: LISTING_PAGE_LIMIT, offset: notes.length });
    notes.push(...page.notes);
    if (page.notes.length === 0 || notes.length >= page.total) return notes;
  }
}
