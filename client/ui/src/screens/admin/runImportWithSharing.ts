// One import from the console: upload, then the chosen grants, then the
// sentence that reports both. The facade and the logger are handed in, so
// the whole road is tested without a page.

import type { EnexImportSummary } from "../../services/api";
import type { logger as pageLogger } from "../../services/logger";
import type { NotebookGrant } from "../../services/rest/wire";
import type { ImportShareChoice } from "../../shared/sharing/ImportShareModal";
import { grantImported } from "../../shared/sharing/grantImported";
import { importedText, type ImportDetail } from "./importResultText";
import { errorText } from "../../shared/format";

export interface ImportFacade {
  importEnexUpload(file: File, notebookName?: string | null): Promise<EnexImportSummary>;
  grantNotebookAcl(notebookId: number, userId: string, permission: NotebookGrant): Promise<unknown>;
}

export interface ImportResult {
  ok: boolean;
  message: string;
  detail?: ImportDetail;
}

export interface ImportOutcome {
  result: ImportResult;
  /** Set when the import left warnings: what the errors dialog shows. */
  summary: EnexImportSummary | null;
}

export async function runImportWithSharing(
  facade: ImportFacade,
  logger: typeof pageLogger,
  file: File,
  typedName: string,
  choice: ImportShareChoice | null,
): Promise<ImportOutcome> {
  let summary: EnexImportSummary;
  try {
    summary = await facade.importEnexUpload(file, typedName.trim() || null);
  } catch (failure) {
    logger.error("AdminOverlay.import", "failed", failure);
    return { result: { ok: false, message: errorText(failure, "coded") }, summary: null };
  }

  const notebooks = summary.notebook_ids;
  const tally = await grantImported(facade, notebooks, choice, {
    failed: (notebookId, userId, err) => logger.warn("AdminOverlay.import.grant", "per-grant failure", { notebookId, userId, err }),
  });

  const notebookName = summary.notebook_name ?? "";
  return {
    result: {
      ok: true,
      message: importedText(notebookName, notebooks.length, tally),
      detail: {
        notebook_id: notebooks[0] ?? 0,
        notebook_name: notebookName,
        notes_imported: summary.notes_imported,
        attachments_imported: summary.attachments_imported,
        errors: summary.errors,
      },
    },
    summary: summary.error_details.length > 0 ? summary : null,
  };
}
