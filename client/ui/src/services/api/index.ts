// The one object through which the screens reach the server and the session.
// The import and export members join it in their own modules.

import { restApi, type RestApi } from "../rest/restApi";
import { formatRelativeTime } from "../time/serverTime";
import { adminMembers } from "./admin";
import { importMembers } from "./imports";
import { ConnectionStore } from "./connectionStore";
import type { FacadeContext } from "./context";
import { exportMembers } from "./exports";
import { libraryMembers } from "./library";
import { sessionMembers } from "./session";
import { sharingMembers } from "./sharing";
import { stubMembers } from "./stubs";

export function createApi(context: FacadeContext) {
  return {
    ...sessionMembers(context),
    ...libraryMembers(context),
    ...sharingMembers(context),
    ...adminMembers(context),
    ...importMembers(context),
    ...exportMembers(context),
    ...stubMembers,
    formatRelativeTime,
  };
}

export type Api = ReturnType<typeof createApi>;

export interface FacadeOptions {
  rest?: RestApi;
  store?: ConnectionStore;
}

/**
 * The facade together with its store. Importing this module installs nothing
 * else: the boot step hands this store to the conversions
 * (installConversionSession) before the first screen is drawn.
 */
export function startFacade(options: FacadeOptions = {}): { api: Api; store: ConnectionStore } {
  const store = options.store ?? ConnectionStore.forPage();
  const api = createApi({ rest: options.rest ?? restApi, store });
  return { api, store };
}

const facade = startFacade();

export const api = facade.api;
/** The store behind `api`, for the members that U3 and U4 add and the realtime client. */
export const connectionStore = facade.store;

export type { ConnectionStatus } from "./session";
export type { AttachmentRef, NoteDetail, NotebookSummary, NoteSummary, TemplateSummary } from "./records";
export type { BulkDeleteResult, NoteEdit, NoteFilter, OnUploadProgress } from "./library";
export { NoteChanged, type CurrentNote } from "./noteChanged";
export { AttachmentTooLarge, MAX_ATTACHMENT_BYTES, MAX_ATTACHMENT_TEXT } from "./library";
export type { EnexImportSummary, EnexErrorDetail } from "./importSummary";
export type { ExportNoteFormat, ExportNotebookFormat, ExportProgress, OnExportProgress, VaultExportResult } from "./exports";
