// The name the save dialog proposes: the docket's name or the note's title
// made safe, then the day in UTC.

import { cutUtf16Units } from "../../services/export/names";
import type { ExportFormat, ExportScope } from "./exportFormats";

export const DEFAULT_NAME_UNITS = 60;

export function defaultFileName(scope: ExportScope, format: ExportFormat, now: Date = new Date()): string {
  const date = now.toISOString().slice(0, 10);
  const raw = scope.kind === "vault" ? "velmora-vault" : scope.kind === "notebook" ? scope.name : scope.title || "note";
  const base = cutUtf16Units(raw.replace(/["*/:<>?\\|]/g, "_"), DEFAULT_NAME_UNITS) || "velmora";
  return `${base}-${date}.${format === "markdown_file" ? "md" : "pdf"}`;
}
