// What the progress dialog shows for one snapshot of an ENEX import job.

import type { ImportJob } from "../../services/rest/wire";
import type { ProgressState } from "../dialogs/ProgressModal";
import { formatBytes } from "../../shared/format";

export interface ImportFile {
  /** "[i/n] " when several files are imported, else "". */
  prefix: string;
  name: string;
  /** Bytes, or null when the size could not be read. */
  size: number | null;
}

export function filePrefix(position: number, count: number): string {
  return count > 1 ? `[${position}/${count}] ` : "";
}

export function startingProgress(file: ImportFile): ProgressState {
  return { title: `${file.prefix}Importing ${file.name}`, stage: "Connecting…", current: 0, total: 0 };
}

/** Two blanks each side of the dot. */
export function warningSuffix(errorCount: number): string {
  if (!(errorCount > 0)) return "";
  return `  ·  ${errorCount} ${errorCount === 1 ? "warning" : "warnings"} so far`;
}

/** The dialog's next state, or null when the snapshot changes nothing (a finished or failed job). */
export function progressFromJob(job: Pick<ImportJob, "phase" | "error_count">, file: ImportFile): ProgressState | null {
  const suffix = warningSuffix(job.error_count);
  const { phase } = job;
  switch (phase.kind) {
    case "uploading": {
      const title = `${file.prefix}Uploading ${file.name}`;
      if (file.size !== null && file.size > 0) {
        return {
          title,
          stage: `Uploading ${formatBytes(phase.bytes_received)} / ${formatBytes(file.size)}${suffix}`,
          current: phase.bytes_received,
          total: file.size,
        };
      }
      return { title, stage: `Uploading ${formatBytes(phase.bytes_received)} so far${suffix}`, current: 0, total: 0 };
    }
    case "pass1":
      return {
        title: `${file.prefix}Reading ${file.name}`,
        stage: `Reading titles · ${phase.titles_seen.toLocaleString()} found${suffix}`,
        current: 0,
        total: 0,
      };
    case "pass2":
      return { title: `${file.prefix}Importing ${file.name}`, stage: `Importing notes${suffix}`, current: phase.notes_processed, total: phase.total };
    default:
      return null;
  }
}
