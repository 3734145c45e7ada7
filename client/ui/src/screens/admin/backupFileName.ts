// The backup and restore tab's texts and the backup's file name, which the
// client makes itself (the server's own file-name header is not used).

export const BACKUP_TEXT = {
  heading: "Backup & restore",
  introBefore: "The backup file (",
  introCode: ".vmbak",
  introAfter:
    ") contains every user, docket, note, attachment, ACL row, and audit row, encrypted with AES-256-GCM using a key derived from your password via Argon2id. Restoring on a fresh server preserves all logins so staff can keep working with their existing credentials.",
  createCard: "Create encrypted backup",
  backupPassword: "Backup password (≥ 8 characters)",
  create: "Create encrypted backup",
  working: "Working…",
  passwordShort: "Backup password must be at least 8 characters.",
  building: "Building encrypted backup… this may take a while.",
  restoreCard: "Restore from backup",
  destructive: "Destructive:",
  destructiveAfter: " server data is replaced. Server refuses if any users exist already; only use this on a fresh mini-PC during migration.",
  restoreFile: "Backup file (.vmbak)",
  restorePassword: "Backup password",
  restore: "Restore",
  restoring: "Restoring…",
  pickFile: "Pick a .vmbak file first.",
  confirmRestore:
    "Restoring replaces the entire server database. Continue?\n\nThe server will refuse if it already has users — restore is intended for moving a fresh mini-PC into production.",
  decrypting: "Decrypting + restoring…",
  choosePlace: "Choose where to save the backup…",
  notSaved: "Backup not saved: the save dialog was cancelled.",
  saveFailed: "Error: the backup could not be written where you chose.",
} as const;

/** "velmora-backup-" + the UTC time to the second, every separator a "-", + ".vmbak". */
export function backupFileName(now: Date): string {
  return `velmora-backup-${now.toISOString().replace(/[:.]/g, "-").slice(0, 19)}.vmbak`;
}

export function savedText(fileName: string, size: number): string {
  return `Saved ${fileName} (${size.toLocaleString()} bytes). Store the password somewhere safe — you'll need it to restore.`;
}

export function errorStatus(failure: unknown): string {
  return `Error: ${failure instanceof Error ? failure.message : String(failure)}`;
}

/** How a download the page started ended, as the desktop shell tells it. */
export type DownloadEnd = { outcome: "saved"; fileName: string } | { outcome: "cancelled" } | { outcome: "failed" };

export const DOWNLOAD_EVENT = "velmora-download";

/**
 * Listens for the end of the download suggested as `fileName`; start it before
 * the click, since the shell may answer at once. `stop` drops the listener.
 */
export function downloadEnd(fileName: string, target: EventTarget = window): { ended: Promise<DownloadEnd>; stop(): void } {
  let stop = () => undefined as void;
  const ended = new Promise<DownloadEnd>((resolve) => {
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail !== "object" || detail === null) return;
      const { suggested, outcome, file_name: chosen } = detail as Record<string, unknown>;
      if (suggested !== fileName) return;
      stop();
      if (outcome === "saved" && typeof chosen === "string" && chosen !== "") resolve({ outcome: "saved", fileName: chosen });
      else if (outcome === "cancelled") resolve({ outcome: "cancelled" });
      else resolve({ outcome: "failed" });
    };
    target.addEventListener(DOWNLOAD_EVENT, listener);
    stop = () => target.removeEventListener(DOWNLOAD_EVENT, listener);
  });
  return { ended, stop: () => stop() };
}

/** The status once the shell has told how the save ended. */
export function downloadEndText(end: DownloadEnd, size: number): string {
  if (end.outcome === "saved") return savedText(end.fileName, size);
  return end.outcome === "cancelled" ? BACKUP_TEXT.notSaved : BACKUP_TEXT.saveFailed;
}

const RESTORED_COUNTS: [key: string, one: string, many: string][] = [
  ["user_count", "user", "users"],
  ["notebook_count", "docket", "dockets"],
  ["note_count", "note", "notes"],
  ["attachment_count", "attachment", "attachments"],
];

/** The restore's counts in words; anything the reply does not carry as a number is left out. */
export function restoredText(restored: unknown): string {
  const fields = typeof restored === "object" && restored !== null ? (restored as Record<string, unknown>) : {};
  const counts = RESTORED_COUNTS.flatMap(([key, one, many]) => {
    const value = fields[key];
    return typeof value === "number" ? [`${value.toLocaleString()} ${value === 1 ? one : many}`] : [];
  });
  const what = counts.length > 0 ? ` ${counts.join(", ")}.` : "";
  return `Restored.${what} Restart the server before continuing.`;
}
