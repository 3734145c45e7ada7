// The workspace's ENEX import: one or more files from disk, one after the
// other, each followed through its server job; then the optional sharing of
// every docket the import filled, the summary, and the warnings.
//
// Docket names and note titles are patient data: the flow logs nothing of
// them, and the toasts and dialogs that show them are the user's own screen.

import { grantImported, type GrantTally } from "../../shared/sharing/grantImported";
import type { ImportShareChoice } from "../../shared/sharing/ImportShareModal";
import type { EnexErrorDetail } from "../../services/api";
import { fileNameOfPath } from "../../services/api/importSummary";
import { describeFailure } from "../../services/describeFailure";
import type { OpenDialogOptions } from "../../services/native";
import type { ProgressState } from "../dialogs/ProgressModal";
import { counted, errorText } from "../../shared/format";
import { filePrefix, progressFromJob, startingProgress, type ImportFile } from "./importProgress";
import { reloadAfter } from "./reload";
import type { WorkspacePorts } from "./ports";

export const ENEX_DIALOG: OpenDialogOptions = { multiple: true, filters: [{ name: "Evernote export", extensions: ["enex"] }] };
export const IMPORT_CANCELLED = "Import cancelled.";
export const CANCELLED_MS = 2_500;
export const IMPORT_TOAST_CLEAR_MS = 4_500;

// The native upload's failure for a refused import: "server returned 400 Bad
// Request: " and the server's reply body, as a rule its JSON error body.
const SERVER_RETURNED = /^server returned (\d{3})([^:]*): ?([\s\S]*)$/;

/**
 * An upload failure as the user reads it: the server's own message out of its
 * JSON error body, or its plain text, never the raw body; other failures
 * (a file that cannot be read, no connection) as they are.
 */
export function uploadFailureText(text: string): string {
  const refused = SERVER_RETURNED.exec(text);
  if (refused === null) return text;
  const [, status, reason, body] = refused as unknown as [string, string, string, string];
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === "object" && parsed !== null) {
      const message = (parsed as Record<string, unknown>).error;
      if (typeof message === "string" && message.trim() !== "") return message.trim();
    }
  } catch {
    // not JSON: the framework's plain-text replies and proxies' pages
  }
  const plain = body.trim();
  if (plain !== "" && !plain.startsWith("<") && !plain.startsWith("{")) return plain;
  return `the server answered ${status}${reason.trimEnd()}`;
}

export function importSummaryText(notes: number, notebookNames: number, grants: GrantTally | null): string {
  let text = "Imported " + counted(notes, "note", "notes");
  if (notebookNames > 0) text += " across " + counted(notebookNames, "docket", "dockets");
  if (grants !== null) {
    const attempts = grants.ok + grants.failed;
    text += ` · shared with ${counted(grants.users, "user", "users")} (${grants.ok}/${attempts} grants applied`;
    if (grants.failed > 0) text += `, ${grants.failed} failed — retry via Manage access`;
    text += ")";
  }
  return text + ".";
}

export function sharingTitle(notebooks: number, users: number): string {
  return `Sharing ${counted(notebooks, "docket", "dockets")} with ${counted(users, "user", "users")}`;
}

export async function enexBulkImport(ports: WorkspacePorts, choice: ImportShareChoice | null): Promise<void> {
  const where = "MainView.enexBulkImport";
  const picked = await ports.openDialog(ENEX_DIALOG);
  const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
  if (paths.length === 0) return;

  const progress = (state: ProgressState | null) =>
    ports.dispatch({ type: "patch", patch: { progress: state } });

  let notes = 0;
  let attachments = 0;
  const notebookNames = new Set<string>();
  const notebookIds: number[] = [];
  const warnings: EnexErrorDetail[] = [];
  const count = paths.length;

  for (const [index, path] of paths.entries()) {
    const name = fileNameOfPath(path);
    let size: number | null = null;
    try {
      size = await ports.api.statFileSize(path);
    } catch {
      // an unknown size only changes the upload's stage text
    }
    const file: ImportFile = { prefix: filePrefix(index + 1, count), name, size };
    progress(startingProgress(file));
    try {
      const summary = await ports.api.importEnexBulk(path, null, (job) => {
        const next = progressFromJob(job, file);
        if (next !== null) progress(next);
      });
      notes += summary.notes_imported;
      attachments += summary.attachments_imported;
      for (const notebookName of Object.keys(summary.notes_per_notebook ?? {})) notebookNames.add(notebookName);
      for (const id of summary.notebook_ids) if (!notebookIds.includes(id)) notebookIds.push(id);
      for (const detail of summary.error_details) {
        warnings.push(count > 1 ? { ...detail, title: `[${name}] ${detail.title}` } : detail);
      }
    } catch (failure) {
      const text = uploadFailureText(errorText(failure));
      // The facade's own line holds the failure; its text may quote the server's reply.
      ports.logger.warn(where, "file failed", { position: index + 1, of: count });
      if (text.toLowerCase().includes("cancel")) {
        progress(null);
        ports.toast(IMPORT_CANCELLED, CANCELLED_MS);
        break;
      }
      ports.toast(`Import failed for ${name}: ${text}`, null);
    }
  }

  if (choice !== null && choice.user_ids.length > 0 && notebookIds.length > 0) {
    const total = notebookIds.length * choice.user_ids.length;
    progress({ title: sharingTitle(notebookIds.length, choice.user_ids.length), stage: "linking", current: 0, total });
  }
  const grants = await grantImported(ports.api, notebookIds, choice, {
    failed: (notebookId, userId, failure) => ports.logger.warn(where, "grant failed", { notebookId, userId, error: describeFailure(failure) }),
    step: (done, total) => progress({ title: "Sharing imported dockets", stage: "linking", current: done, total }),
  });

  progress(null);
  if (notes > 0) ports.toast(importSummaryText(notes, notebookNames.size, grants), null);

  // A reload that fails is logged by the facade; the import itself is done.
  await reloadAfter(ports, "bulkImport").catch(() => undefined);
  ports.clearToastAfter(IMPORT_TOAST_CLEAR_MS);

  if (warnings.length > 0) {
    ports.dispatch({
      type: "patch",
      patch: {
        importErrors: {
          errors: warnings,
          notesImported: notes,
          attachmentsImported: attachments,
          sourceFile: count === 1 ? fileNameOfPath(paths[0]!) : undefined,
        },
      },
    });
  }
}
