// What the workspace's flows work with, handed in as one object: MainView
// binds the real facade, state and toast slot; the tests hand in fakes.

import type { Api } from "../../services/api";
import type { logger as pageLogger } from "../../services/logger";
import type { openAttachmentInDefaultApp, openDialog } from "../../services/native";
import { latestOnly, type LatestOnly } from "../../shared/latestOnly";
import type { ToastAction } from "../useToastSlot";
import type { ConfirmRequest, WorkspaceAction, WorkspaceState } from "../workspaceState";

export type WorkspaceApi = Pick<
  Api,
  | "listNotebooks"
  | "listTags"
  | "listTemplates"
  | "listNotes"
  | "getNote"
  | "saveNote"
  | "saveNoteEdit"
  | "deleteNote"
  | "deleteNotesBulk"
  | "createNotebook"
  | "updateNotebook"
  | "setTemplateFlag"
  | "deleteNotebook"
  | "deleteNotebooksBulk"
  | "ensurePatientMaster"
  | "readAttachment"
  | "vaultLock"
  | "importEnexBulk"
  | "statFileSize"
  | "grantNotebookAcl"
  | "createFromTemplate"
  | "linkNotes"
  | "unlinkNotes"
  | "setReminder"
  | "clearReminder"
  | "addAttachment"
>;

export interface WorkspacePorts {
  api: WorkspaceApi;
  getState(): WorkspaceState;
  dispatch(action: WorkspaceAction): void;
  /** Shows a toast, with a button when given one; ms null keeps it until the next one. */
  toast(text: string, ms: number | null, action?: ToastAction): void;
  /** Clears whatever toast shows after ms. */
  clearToastAfter(ms: number): void;
  /** The shell's file-open dialog. */
  openDialog: typeof openDialog;
  /** Raises a confirmation; null drops the one showing. */
  confirm(request: ConfirmRequest | null): void;
  openAttachmentInDefaultApp: typeof openAttachmentInDefaultApp;
  logger: typeof pageLogger;
  now(): number;
  /** Lets the open note's pending save (or its conflicting copy) go out; resolves when it has. */
  runLeaveGuards(): Promise<void>;
  /** One sequence per kind of load: only the reply of the newest load is stored. */
  sequences: LoadSequences;
}

export interface LoadSequences {
  library: LatestOnly;
  list: LatestOnly;
  allNotes: LatestOnly;
  openNote: LatestOnly;
}

export function loadSequences(): LoadSequences {
  return { library: latestOnly(), list: latestOnly(), allNotes: latestOnly(), openNote: latestOnly() };
}
