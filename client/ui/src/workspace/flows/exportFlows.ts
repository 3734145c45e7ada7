// Exporting, the export dialog's one road to the facade and the shell's
// pickers: whether PDF can be made here, where the export goes, and the run
// itself with its success message. The dialog keeps only what it draws.

import type { ExportProgress } from "../../services/api";
import { defaultFileName } from "../export/defaultFileName";
import type { ExportFormat, ExportScope } from "../export/exportFormats";
import type { ExportServices } from "../export/exportServices";

export type ExportPorts = Pick<ExportServices, "api" | "openDialog" | "saveDialog">;

const MARKDOWN_FILTER = [{ name: "Markdown", extensions: ["md"] }];
const PDF_FILTER = [{ name: "PDF", extensions: ["pdf"] }];

/** Whether this workstation can make PDFs; a failed probe is thrown for the dialog to log. */
export function probePdfExport(ports: ExportPorts): Promise<boolean> {
  return ports.api.pdfExportAvailable();
}

/** The chosen path; null when the user chose nothing (or the picker answered a list). */
export async function pickExportDestination(ports: ExportPorts, scope: ExportScope, format: ExportFormat): Promise<string | null> {
  if (format === "markdown_folder") {
    const picked = await ports.openDialog({ directory: true, multiple: false });
    return typeof picked === "string" && picked !== "" ? picked : null;
  }
  const picked = await ports.saveDialog({
    defaultPath: defaultFileName(scope, format),
    filters: format === "markdown_file" ? MARKDOWN_FILTER : PDF_FILTER,
  });
  return typeof picked === "string" && picked !== "" ? picked : null;
}

/** Runs the export of `scope` to `destination`; resolves with the success message. */
export async function runExport(
  ports: ExportPorts,
  scope: ExportScope,
  destination: string,
  pdf: boolean,
  onProgress: (progress: ExportProgress) => void,
): Promise<string> {
  if (scope.kind === "note") {
    const answer = await ports.api.exportNote(scope.id, destination, pdf ? "pdf" : "markdown", onProgress);
    return `${answer.kind} → ${answer.destination}`;
  }
  const answer =
    scope.kind === "notebook"
      ? await ports.api.exportNotebook(scope.id, destination, pdf ? "pdf" : "markdown_folder", onProgress)
      : await ports.api.exportMarkdown(destination, onProgress);
  return `${answer.notes_exported} note(s) → ${answer.destination}`;
}
