import { useRef, useState, type FormEvent } from "react";

import { useServices } from "../../shared/services";
import { BACKUP_TEXT, backupFileName, errorStatus, restoredText, savedText } from "./backupFileName";

/** The web view's download of a blob under a name of our own. */
function download(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

export function AdminBackupTab({ onLibraryChanged }: { onLibraryChanged: () => Promise<void> }) {
  const { restApi, connection, logger } = useServices();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [restorePassword, setRestorePassword] = useState("");
  const [restoring, setRestoring] = useState(false);
  const [restoreStatus, setRestoreStatus] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  async function createBackup(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    if (password.length < 8) {
      setStatus(BACKUP_TEXT.passwordShort);
      return;
    }
    setBusy(true);
    setStatus(BACKUP_TEXT.building);
    try {
      const blob = await restApi.createBackup(connection(), password);
      const fileName = backupFileName(new Date());
      download(blob, fileName);
      setStatus(savedText(fileName, blob.size));
      setPassword("");
    } catch (failure) {
      logger.error("AdminOverlay.backup", "create failed", failure);
      setStatus(errorStatus(failure));
    } finally {
      setBusy(false);
    }
  }

  async function restore(event: FormEvent) {
    event.preventDefault();
    if (restoring) return;
    if (!file) {
      setRestoreStatus(BACKUP_TEXT.pickFile);
      return;
    }
    if (!window.confirm(BACKUP_TEXT.confirmRestore)) return;
    setRestoring(true);
    setRestoreStatus(BACKUP_TEXT.decrypting);
    try {
      const reply = await restApi.restoreBackup(connection(), file, restorePassword);
      setRestoreStatus(restoredText(reply.restored));
      setFile(null);
      setRestorePassword("");
      if (fileInput.current) fileInput.current.value = "";
      await onLibraryChanged();
    } catch (failure) {
      logger.error("AdminOverlay.backup.restore", "failed", failure);
      setRestoreStatus(errorStatus(failure));
    } finally {
      setRestoring(false);
    }
  }

  return (
    <section className="admin-tab">
      <h3>{BACKUP_TEXT.heading}</h3>
      <p className="muted">
        {BACKUP_TEXT.introBefore}
        <code>{BACKUP_TEXT.introCode}</code>
        {BACKUP_TEXT.introAfter}
      </p>
      <form className="admin-tab__card" onSubmit={(e) => void createBackup(e)}>
        <h4>{BACKUP_TEXT.createCard}</h4>
        <label>
          {BACKUP_TEXT.backupPassword}
          <input
            type="password"
            required
            minLength={8}
            autoComplete="new-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <button type="submit" className="primary" disabled={busy}>
          {busy ? BACKUP_TEXT.working : BACKUP_TEXT.create}
        </button>
        {status && <p className="muted">{status}</p>}
      </form>
      {/* The form checks itself: the web view would stop a missing file before "Pick a .vmbak file first." could show. */}
      <form className="admin-tab__card admin-tab__card--danger" onSubmit={(e) => void restore(e)} noValidate>
        <h4>{BACKUP_TEXT.restoreCard}</h4>
        <p className="muted">
          <strong>{BACKUP_TEXT.destructive}</strong>
          {BACKUP_TEXT.destructiveAfter}
        </p>
        <label>
          {BACKUP_TEXT.restoreFile}
          <input
            ref={fileInput}
            type="file"
            required
            accept=".vmbak,application/octet-stream"
            onChange={(e) => setFile(e.target.files?.[0] ?? null)}
          />
        </label>
        <label>
          {BACKUP_TEXT.restorePassword}
          <input
            type="password"
            required
            autoComplete="off"
            value={restorePassword}
            onChange={(e) => setRestorePassword(e.target.value)}
          />
        </label>
        <button type="submit" className="danger primary-danger" disabled={restoring}>
          {restoring ? BACKUP_TEXT.restoring : BACKUP_TEXT.restore}
        </button>
        {restoreStatus && <p className="muted">{restoreStatus}</p>}
      </form>
    </section>
  );
}
