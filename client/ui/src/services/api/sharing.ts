// Peers, grants on notes and dockets, and chat read marks.

import { loggedCall, logger } from "../logger";
import type { NoteAclEntry, NotebookAclEntry, NotebookGrant, NoteGrant, Peer } from "../rest/wire";
import { target, type FacadeContext } from "./context";
import { toNoteAclEntry, toNotebookAclEntry } from "./records";

export function sharingMembers({ rest, store }: FacadeContext) {
  const c = () => store.connection();
  return {
    listPeers: loggedCall(target("listPeers"), (): Promise<Peer[]> => rest.listPeers(c())),

    listNoteAcl: loggedCall(target("listNoteAcl"), async (noteId: string): Promise<NoteAclEntry[]> =>
      (await rest.listNoteAcl(c(), noteId)).map(toNoteAclEntry),
    ),
    /** The answer's granter is not shown by the sharing dialog, so it is left out (null). */
    grantNoteAcl: loggedCall(
      target("grantNoteAcl"),
      async (noteId: string, userId: string, permission: NoteGrant = "write"): Promise<NoteAclEntry> => {
        const entry = await rest.grantNoteAcl(c(), noteId, userId, permission);
        logger.info(target("grantNoteAcl"), "granted", { noteId, userId, permission });
        return { ...toNoteAclEntry(entry), granted_by_user_id: null };
      },
    ),
    revokeNoteAcl: loggedCall(target("revokeNoteAcl"), async (noteId: string, userId: string): Promise<void> => {
      await rest.revokeNoteAcl(c(), noteId, userId);
      logger.info(target("revokeNoteAcl"), "revoked", { noteId, userId });
    }),

    listNotebookAcl: loggedCall(target("listNotebookAcl"), async (notebookId: number): Promise<NotebookAclEntry[]> =>
      (await rest.listNotebookAcl(c(), notebookId)).map(toNotebookAclEntry),
    ),
    grantNotebookAcl: loggedCall(
      target("grantNotebookAcl"),
      async (notebookId: number, userId: string, permission: NotebookGrant = "write"): Promise<NotebookAclEntry> => {
        const entry = await rest.grantNotebookAcl(c(), notebookId, userId, permission);
        logger.info(target("grantNotebookAcl"), "granted", { notebookId, userId, permission });
        return toNotebookAclEntry(entry);
      },
    ),
    revokeNotebookAcl: loggedCall(target("revokeNotebookAcl"), async (notebookId: number, userId: string): Promise<void> => {
      await rest.revokeNotebookAcl(c(), notebookId, userId);
      logger.info(target("revokeNotebookAcl"), "revoked", { notebookId, userId });
    }),

    /** threadWith null marks the all-staff thread. */
    markChatRead: loggedCall(target("markChatRead"), async (threadWith: string | null, upToMessageId: string): Promise<void> => {
      await rest.markChatRead(c(), threadWith, upToMessageId);
    }),
  };
}
