// ENEX imports: a file picked in the page (the admin console) goes through the
// endpoint table; a file on disk (the workspace's bulk import) is streamed by
// the native side while the page follows the server's import job.
//
// Docket names are patient names, so they never reach a log line: uploads log
// the file's name and size, and the results log ids and counts.

import { loggedCall, logger } from "../logger";
import { statFileSize, uploadEnexFile } from "../native";
import type { ImportJob, UploadEnexResponse } from "../rest/wire";
import { target, type FacadeContext } from "./context";
import { notebooksCreated, fileNameOfPath, summaryOfBulk, summaryOfUpload, type EnexImportSummary } from "./importSummary";

export const IMPORT_SIGNED_OUT = "ENEX import requires an active server session — sign in first.";
export const IMPORT_POLL_MS = 2000;

export function importMembers({ rest, store }: FacadeContext) {
  function cacheNames(reply: UploadEnexResponse): void {
    store.notebookNameCache.set(reply.notebook_id, reply.notebook_name);
    for (const item of reply.notebooks ?? []) store.notebookNameCache.set(item.notebook_id, item.notebook_name);
  }

  return {
    importEnexUpload: loggedCall(
      target("importEnexUpload"),
      async (file: File, notebookName?: string | null): Promise<EnexImportSummary> => {
        const where = target("importEnexUpload");
        logger.info(where, "uploading ENEX", { filename: file.name, size: file.size });
        const reply = await rest.importEnex(store.connection(), file, {
          filename: file.name,
          notebookName: notebookName || undefined,
        });
        cacheNames(reply);
        logger.info(where, "import complete", {
          notebook_id: reply.notebook_id,
          notes_imported: reply.notes_imported,
          attachments_imported: reply.attachments_imported,
          dockets_created: notebooksCreated(reply),
          templates_imported: reply.templates_imported ?? 0,
          masters_generated: reply.masters_generated ?? 0,
          errors: reply.errors?.length ?? 0,
        });
        return summaryOfUpload(reply, file.name);
      },
      // The docket name is a patient's name.
      { redactArgs: true },
    ),

    /** The upload never names a docket: `notebook` is accepted for the caller's shape and not used. */
    importEnexBulk: loggedCall(
      target("importEnexBulk"),
      async (path: string, _notebook: string | null, onProgress?: (job: ImportJob) => void): Promise<EnexImportSummary> => {
        const where = target("importEnexBulk");
        const serverUrl = store.settings.baseUrl;
        const token = store.session.token;
        if (!serverUrl || !token) throw new Error(IMPORT_SIGNED_OUT);

        const jobId = crypto.randomUUID();
        logger.info(where, "streaming upload", { path, filename: fileNameOfPath(path), serverUrl, jobId });

        const poll = async (last: boolean) => {
          try {
            const job = await rest.getImportJobProgress(store.connection(), jobId);
            if (job !== null) onProgress?.(job);
          } catch (failure) {
            if (!last) logger.warn(where, "progress poll failed", failure);
          }
        };
        // Polls are not awaited by the timer: a slow answer may overlap the next poll.
        const timer = onProgress ? setInterval(() => void poll(false), IMPORT_POLL_MS) : undefined;
        try {
          const reply = await uploadEnexFile({
            server_url: serverUrl,
            bearer_token: token,
            file_path: path,
            notebook_name: null,
            job_id: jobId,
          });
          cacheNames(reply);
          logger.info(where, "import complete", {
            notebook_id: reply.notebook_id,
            notes_imported: reply.notes_imported,
            attachments_imported: reply.attachments_imported,
            dockets_created: notebooksCreated(reply),
            templates_imported: reply.templates_imported ?? 0,
            patient_notes_routed: reply.patient_notes_routed ?? 0,
            errors: reply.errors?.length ?? 0,
          });
          return summaryOfBulk(reply, path);
        } finally {
          // Success or failure: one last look at the job before the caller hears the end.
          if (timer !== undefined) {
            clearInterval(timer);
            await poll(true);
          }
        }
      },
    ),

    statFileSize: loggedCall(target("statFileSize"), (path: string): Promise<number> => statFileSize(path)),
  };
}
