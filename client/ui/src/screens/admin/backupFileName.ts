// The backup and restore tab's texts and the backup's file name, which the
// client makes itself (the server's own file-name header is not used).

import { errorText } from "../../shared/format";
import { MIN_PASSWORD_LENGTH } from "../../services/rest/wire";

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
  passwordShort: `Backup password must be at least ${MIN_PASSWORD_LENGTH} characters.`,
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
} as const;

/** "velmora-backup-" + the UTC time to the second, every separator a "-", + ".vmbak". */
export function backupFileName(now: Date): string {
  return `velmora-backup-${now.toISOString().replace(/[:.]/g, "-").slice(0, 19)}.vmbak`;
}

export function savedText(fileName: string, size: number): string {
  return `Saved ${fileName} (${size.toLocaleString()} bytes). Store the password somewhere safe — you'll need it to restore.`;
}

export function errorStatus(failure: unknown): string {
  return `Error: ${errorText(failure, "message")}`;
}

export function restoredText(restored: unknown): string {
  return `Restored. ${JSON.stringify(restored)}. Restart the server before continuing.`;
}
