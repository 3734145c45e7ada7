// The workspace's ENEX import: one or more files from disk, one after the
// other, each followed through its server job; then the optional sharing of
// every docket the import filled, the summary, and the warnings.
//
// Docket names and note titles are patient data: the flow logs nothing of
// them, and the toasts and dialogs that show them are the user's own screen.

import type { ImportShareChoice } from "../../collab/sharing/ImportShareModal";
import type { EnexErrorDetail } from "../../services/api";
import { fileNameOfPath } from "../../services/api/importSummary";
import { describeFailure } from "../../services/logger";
import type { OpenDialogOptions } from "../../services/native";
import type { ProgressState } from "../dialogs/ProgressModal";
import { errorText } from "../../shared/format";
import { filePrefix, progressFromJob, startingProgress, type ImportFile } from "./importProgress";
import { loadAllNotes, loadLibrary, loadList } from "./loads";
import type { WorkspacePorts } from "./ports";

export const ENEX_DIALOG: OpenDialogOptions = { multiple: true, filters: [{ name: "Evernote export", extensions: ["enex"] }] };
export const IMPORT_CANCELLED = "Import cancelled.";
export const CANCELLED_MS = 2_500;
export const IMPORT_TOAST_CLEAR_MS = 4_500;

const counted = (n: number, one: string, many: string) => `${n}${n === 1 ? one : many}`;

export interface GrantTally {
  users: number;
  ok: number;
  failed: number;
}

export function importSummaryText(notes: number, docketNames: number, grants: GrantTally | null): string {
  let text = "Imported " + counted(notes, " note", " notes");
  if (docketNames > 0) text += " across " + counted(docketNames, " docket", " dockets");
  if (grants !== null) {
    const attempts = grants.ok + grants.failed;
    text += ` · shared with ${counted(grants.users, " user", " users")} (${grants.ok}/${attempts} grants applied`;
    if (grants.failed > 0) text += `, ${grants.failed} failed — retry via Manage access`;
    text += ")";
  }
  return text + ".";
}

export function sharingTitle(dockets: number, users: number): string {
  return `Sharing ${counted(dockets, " docket", " dockets")} with ${counted(users, " user", " users")}`;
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
  const docketNames = new Set<string>();
  const docketIds: number[] = [];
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
      for (const docketName of Object.keys(summary.notes_per_notebook ?? {})) docketNames.add(docketName);
      for (const id of summary.notebook_ids) if (!docketIds.includes(id)) docketIds.push(id);
      for (const detail of summary.error_details) {
        warnings.push(count > 1 ? { ...detail, title: `[${name}] ${detail.title}` } : detail);
      }
    } catch (failure) {
      const text = errorText(failure);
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

  let grants: GrantTally | null = null;
  if (choice !== null && choice.user_ids.length > 0 && docketIds.length > 0) {
    const total = docketIds.length * choice.user_ids.length;
    grants = { users: choice.user_ids.length, ok: 0, failed: 0 };
    progress({ title: sharingTitle(docketIds.length, choice.user_ids.length), stage: "linking", current: 0, total });
    for (const docketId of docketIds) {
      for (const userId of choice.user_ids) {
        try {
          await ports.api.grantNotebookAcl(docketId, userId, choice.permission);
          grants.ok += 1;
        } catch (failure) {
          grants.failed += 1;
          ports.logger.warn(where, "grant failed", { docketId, userId, error: describeFailure(failure) });
        }
        progress({ title: "Sharing imported dockets", stage: "linking", current: grants.ok + grants.failed, total });
      }
    }
  }

  progress(null);
  if (notes > 0) ports.toast(importSummaryText(notes, docketNames.size, grants), null);

  // A reload that fails is logged by the facade; the import itself is done.
  for (const reload of [loadLibrary, loadList, loadAllNotes]) {
    try {
      await reload(ports);
    } catch {
      // the lists stay as they were
    }
  }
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
