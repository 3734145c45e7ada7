// The Import ENEX tab's texts and the sentence that reports an import.

import { counted } from "../../shared/format";
import type { GrantTally } from "../../shared/sharing/grantImported";

export const IMPORT_TEXT = {
  heading: "Import ENEX",
  introBefore: "Upload an Evernote export (",
  introCode: ".enex",
  introMiddle:
    "). The server parses it in place and creates a new docket owned by you. Patient notes and attachments inside the file are preserved; ",
  introItalic: "en-media",
  introAfter: " references are rewritten to point at server-side attachment storage. Sharing happens afterwards via the docket's right-click menu.",
  file: "ENEX file",
  notebookName: "Docket name (optional)",
  notebookPlaceholder: "(defaults to the filename)",
  notebookHint: "If a docket with this name already exists, a counter is appended automatically.",
  upload: "Upload + import",
  importing: "Importing…",
  pickFile: "Pick a .enex file first.",
} as const;

export function uploadingText(fileName: string, size: number): string {
  return `Uploading ${fileName} (${size.toLocaleString()} bytes)…`;
}


export function shareNote(tally: GrantTally): string {
  return ` · shared with ${counted(tally.users, "user", "users")} (${tally.ok}/${tally.ok + tally.failed} grants applied)`;
}

export function grantWarning(failures: number): string {
  return `${counted(failures, "grant", "grants")} failed — retry via Manage access on the affected docket(s)`;
}

/** Imported into "<name>"[ across <n> dockets][ · shared …][ — <warning>]. */
export function importedText(notebookName: string, notebookCount: number, tally: GrantTally | null): string {
  let text = `Imported into "${notebookName}"`;
  if (notebookCount > 1) text += ` across ${notebookCount} dockets`;
  if (tally) {
    text += shareNote(tally);
    if (tally.failed > 0) text += ` — ${grantWarning(tally.failed)}`;
  }
  return `${text}.`;
}

export interface ImportDetail {
  notebook_id: number;
  notebook_name: string;
  notes_imported: number;
  attachments_imported: number;
  errors: string[];
}

export interface DetailLine {
  counts: string;
  /** Present when the parser left warnings: the bold label and the first three, "…" after more. */
  warnings: { label: string; text: string } | null;
}

export function detailLine(detail: ImportDetail): DetailLine {
  const counts = ` ${detail.notes_imported} notes, ${detail.attachments_imported} attachments.`;
  if (detail.errors.length === 0) return { counts, warnings: null };
  const text = detail.errors.slice(0, 3).join("; ") + (detail.errors.length > 3 ? "…" : "");
  return { counts, warnings: { label: `${detail.errors.length} parser warning(s):`, text } };
}
