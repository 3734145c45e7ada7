// An e-mail about an exported file: the folder holding it is revealed first,
// so the file can be dragged in, then the mail program opens with a subject
// and a body naming the file. Nothing is attached.

import { logger } from "../../services/logger";
import { openPath, openUrl } from "../../services/native";

export interface OpenerServices {
  openPath(path: string): Promise<unknown>;
  openUrl(url: string): Promise<unknown>;
}

export const EMAIL_CLIENT_FAILED =
  "Could not open your email client. Set a default mail app in your OS settings, or drag the file from the folder we opened into a new email manually.";

/** The path itself for a folder; else the path without its last segment, or the path when that leaves nothing. */
export function folderOf(path: string, isFolder: boolean): string {
  if (isFolder) return path;
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

export function exportEmailUrl(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const subject = `From Velmora: ${name}`;
  const body = [
    `Attached: ${name}`,
    "",
    `Path: ${path}`,
    "",
    "(If your email client didn't attach the file automatically, drag",
    "it in from the folder that just opened.)",
  ].join("\n");
  return `mailto:?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

/** Rejects with EMAIL_CLIENT_FAILED when the mail program cannot be opened; a folder that will not open only warns. */
export async function composeExportEmail(
  path: string,
  isFolder: boolean,
  opener: OpenerServices = { openPath, openUrl },
): Promise<void> {
  const url = exportEmailUrl(path);
  try {
    await opener.openPath(folderOf(path, isFolder));
  } catch (failure) {
    logger.warn("ExportModal.composeEmail", "openPath failed", failure);
  }
  try {
    await opener.openUrl(url);
  } catch (failure) {
    logger.error("ExportModal.composeEmail", "openUrl(mailto:) failed", failure);
    throw new Error(EMAIL_CLIENT_FAILED);
  }
}
