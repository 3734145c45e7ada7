// The interface's record of a finished ENEX import, read from the server's
// upload reply. The reply's later fields may be absent (older servers), so
// every one of them has a default here and nowhere else.

import type { UploadEnexResponse } from "../rest/wire";

export interface EnexErrorDetail {
  title: string;
  message: string;
  /** The import phase that raised it; "" when the server named none. */
  phase: string;
}

export interface EnexImportSummary {
  source_file: string;
  /** Page uploads only. */
  notebook_name?: string;
  notes_imported: number;
  attachments_imported: number;
  errors: string[];
  template_origins_resolved: number;
  master_links_added: number;
  /** Bulk imports only: docket name → notes imported into it. */
  notes_per_notebook?: Record<string, number>;
  /** Every docket the import filled, in the server's order. */
  notebook_ids: number[];
  error_details: EnexErrorDetail[];
}

const count = (value: number | undefined): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** The ids of the dockets filled: each listed one, else the reply's single docket. */
export function createdNotebookIds(reply: UploadEnexResponse): number[] {
  return reply.notebooks && reply.notebooks.length > 0 ? reply.notebooks.map((item) => item.notebook_id) : [reply.notebook_id];
}

/** How many dockets the import filled: the list's length, 1 without a list. */
export function notebooksCreated(reply: UploadEnexResponse): number {
  return reply.notebooks ? reply.notebooks.length : 1;
}

/** The file name of a path: after the last "/" or "\". */
export function fileNameOfPath(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

function shared(reply: UploadEnexResponse, sourceFile: string): EnexImportSummary {
  return {
    source_file: sourceFile,
    notes_imported: count(reply.notes_imported),
    attachments_imported: count(reply.attachments_imported),
    errors: reply.errors ?? [],
    template_origins_resolved: count(reply.templates_imported),
    master_links_added: count(reply.patient_notes_routed),
    notebook_ids: createdNotebookIds(reply),
    error_details: (reply.error_details ?? []).map((detail) => ({
      title: detail.title ?? "",
      message: detail.message ?? "",
      phase: detail.phase ?? "",
    })),
  };
}

/** A file picked in the page and uploaded under its own name. */
export function summaryOfUpload(reply: UploadEnexResponse, fileName: string): EnexImportSummary {
  return { ...shared(reply, fileName), notebook_name: reply.notebook_name };
}

/** A file streamed from disk: named by its path's last segment, with notes per docket. */
export function summaryOfBulk(reply: UploadEnexResponse, path: string): EnexImportSummary {
  const perNotebook: Record<string, number> = {};
  if (reply.notebooks && reply.notebooks.length > 0) {
    for (const item of reply.notebooks) perNotebook[item.notebook_name] = item.notes;
  } else {
    perNotebook[reply.notebook_name] = count(reply.notes_imported);
  }
  return { ...shared(reply, fileNameOfPath(path)), notes_per_notebook: perNotebook };
}
