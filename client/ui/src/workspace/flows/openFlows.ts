// Opening things: an attachment in its default application, the open note
// again, a shared note or docket from the chat, and signing out.

import { describeFailure } from "../../services/describeFailure";
import type { AttachmentRef } from "../../services/api";
import { UNKNOWN_MEDIA_TYPE } from "../../services/rest/wire";
import { errorText } from "../../shared/format";
import { loadLibrary } from "./loads";
import type { WorkspacePorts } from "./ports";

export const ATTACHMENT_FAILED_MS = 4_000;
export const REFRESH_NOTE_FAILED_MS = 4_000;
export const SHARED_FAILED_MS = 4_000;
export const REFRESH_NOTE_FAILED = "Could not refresh — the note may have been deleted.";
export const SHARED_GONE = "You no longer have access to that shared item.";

type OpenableAttachment = Pick<AttachmentRef, "rel_path" | "filename" | "mime_type" | "server_id">;

export async function openAttachment(ports: WorkspacePorts, attachment: OpenableAttachment): Promise<void> {
  try {
    const bytes = await ports.api.readAttachment(attachment.rel_path);
    await ports.openAttachmentInDefaultApp({
      filename: attachment.filename || null,
      mime: attachment.mime_type || UNKNOWN_MEDIA_TYPE,
      bytes,
    });
    // The written path holds the file name; the attachment's id says enough.
    ports.logger.info("MainView.handleAttachment", "opened in default app", { attachmentId: attachment.server_id });
  } catch (failure) {
    ports.logger.error("MainView.handleAttachment", "open failed", { attachmentId: attachment.server_id, error: describeFailure(failure) });
    ports.toast(`Could not open attachment: ${errorText(failure, "message")}`, ATTACHMENT_FAILED_MS);
  }
}

/** The editor asks for the note again (after another user's change). */
export async function reloadOpenNote(ports: WorkspacePorts, noteId: string): Promise<void> {
  try {
    const note = await ports.api.getNote(noteId);
    ports.dispatch({ type: "noteOpened", note });
  } catch (failure) {
    ports.logger.error("MainView.refreshNote", "failed", { noteId, error: describeFailure(failure) });
    ports.toast(REFRESH_NOTE_FAILED, REFRESH_NOTE_FAILED_MS);
  }
}

/**
 * A share card from the chat. A docket is looked up among the dockets just
 * reloaded: one the user can no longer see gives the same message as a note.
 */
export async function openSharedTarget(ports: WorkspacePorts, kind: string, id: string): Promise<void> {
  try {
    if (kind === "note") {
      const note = await ports.api.getNote(id);
      ports.dispatch({ type: "select", selection: { kind: "notebook", id: note.notebook_id } });
      ports.dispatch({ type: "selectNote", id });
      return;
    }
    if (kind !== "notebook") throw new Error(`unknown shared kind: ${kind}`);
    if (!/^\d+$/.test(id.trim())) throw new Error("invalid notebook id");
    const notebookId = Number.parseInt(id.trim(), 10);
    await loadLibrary(ports);
    if (!ports.getState().notebooks.some((notebook) => notebook.id === notebookId)) throw new Error("notebook not visible");
    ports.dispatch({ type: "select", selection: { kind: "notebook", id: notebookId } });
    ports.dispatch({ type: "selectNote", id: null });
  } catch (failure) {
    ports.logger.warn("MainView.openSharedTarget", "failed", { kind, id, error: describeFailure(failure) });
    ports.toast(SHARED_GONE, SHARED_FAILED_MS);
  }
}

/** "⏻ Sign out": the facade ends the session in any case; its failure stays on screen. */
export async function signOut(ports: WorkspacePorts, onLocked: () => void | Promise<void>): Promise<void> {
  try {
    // The open note's pending save (or its conflicting copy) goes out while the session still stands.
    await ports.runLeaveGuards();
    await ports.api.vaultLock();
    await onLocked();
  } catch (failure) {
    // The session is gone all the same: the facade's connection event brings the sign-in screen.
    ports.logger.error("MainView.signOut", "lock failed", describeFailure(failure));
    ports.toast(`Could not lock: ${errorText(failure)}`, null);
  }
}
