// The workspace's one export dialog: pick a format that fits the scope, a
// destination in the shell's dialogs, follow the run's progress, and, for
// "Email as PDF", open the mail program with the file's folder revealed.
// A run outlives the dialog: once closed, its state changes are dropped,
// but its e-mail step still runs.

import { useEffect, useRef, useState } from "react";

import type { ExportProgress } from "../../services/api";
import { logger } from "../../services/logger";
import { composeExportEmail, folderOf } from "./composeExportEmail";
import { dialogTitle, formatsFor, initialFormat, type ExportFormat, type ExportScope, type PdfAvailability } from "./exportFormats";
import { trackExportRun, useExportRunInProgress } from "./exportRuns";
import { useExportServices } from "./exportServices";
import { pickExportDestination, probePdfExport, runExport } from "../flows/exportFlows";
import { errorText } from "../../shared/format";

export const EXPORT_CANCELLED = "Export cancelled.";
export const EMAIL_HINT = "Your email composer should be open — drag the file in from the folder we just revealed.";

export interface ExportModalProps {
  scope: ExportScope;
  onClose(): void;
  onDone(message: string): void;
}

interface DoneRecord {
  path: string;
  isFolder: boolean;
  wasEmail: boolean;
}

/** For the log: a server refusal by status and code only, since its message may name a patient. */
function failureForLog(failure: unknown): unknown {
  if (failure instanceof Error && failure.name === "ApiRequestError") {
    const { status, code } = failure as Error & { status?: number; code?: string };
    return `${failure.name} ${status} ${code}`;
  }
  return failure;
}

export function progressText(progress: ExportProgress): string {
  return progress.current !== undefined && progress.total !== undefined
    ? `${progress.label} (${progress.current} / ${progress.total})`
    : progress.label;
}

export function ExportModal({ scope, onClose, onDone }: ExportModalProps) {
  const services = useExportServices();
  const [format, setFormat] = useState<ExportFormat>(initialFormat(scope));
  const [pdf, setPdf] = useState<PdfAvailability>("unknown");
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<DoneRecord | null>(null);
  const earlierRunWrites = useExportRunInProgress();
  const open = useRef(true);
  const cancelRun = useRef<(() => void) | null>(null);

  useEffect(() => {
    open.current = true;
    probePdfExport(services).then(
      (available) => open.current && setPdf(available ? "yes" : "no"),
      (failure) => {
        logger.error("ExportModal.pdfAvail", "probe failed", failure);
        if (open.current) setPdf("no");
      },
    );
    return () => {
      open.current = false;
    };
  }, [services]);

  const formats = formatsFor(scope, pdf);
  const selected = formats.some((choice) => choice.value === format) ? format : initialFormat(scope);
  const waiting = busy || earlierRunWrites;

  const show = <T,>(set: (value: T) => void, value: T) => {
    if (open.current) set(value);
  };

  async function startExport(): Promise<void> {
    setError(null);
    let destination: string | null;
    try {
      destination = await pickExportDestination(services, scope, selected);
    } catch (failure) {
      show(setError, `Could not pick destination: ${errorText(failure, "coded")}`);
      return;
    }
    if (destination === null) return;

    setBusy(true);
    setProgress(null);
    const cancelled = new Promise<never>((_resolve, reject) => {
      cancelRun.current = () => reject(new Error(EXPORT_CANCELLED));
    });
    const wasEmail = selected === "email_pdf";
    const working = wasEmail ? "pdf" : selected;
    try {
      const run = trackExportRun(runExport(services, scope, destination, working === "pdf", (next) => show(setProgress, next)));
      const message = await Promise.race([run, cancelled]);
      show(setDone, { path: destination, isFolder: working === "markdown_folder", wasEmail });
      if (wasEmail) {
        try {
          await composeExportEmail(destination, false, services);
        } catch (failure) {
          logger.error("ExportModal.autoEmail", "email composer failed", failure);
          show(setError, errorText(failure, "coded"));
          return;
        }
      }
      if (open.current) onDone(message);
    } catch (failure) {
      logger.error("ExportModal.run", "export failed", failureForLog(failure));
      show(setError, errorText(failure, "coded"));
    } finally {
      cancelRun.current = null;
      show(setBusy, false);
      show(setProgress, null);
    }
  }

  async function showInFolder(path: string, isFolder: boolean): Promise<void> {
    setError(null);
    try {
      await services.openPath(folderOf(path, isFolder));
    } catch (failure) {
      show(setError, `Could not open folder: ${errorText(failure, "coded")}`);
    }
  }

  async function composeEmail(path: string, isFolder: boolean): Promise<void> {
    setError(null);
    try {
      await composeExportEmail(path, isFolder, services);
    } catch (failure) {
      show(setError, `Could not open email client: ${errorText(failure, "coded")}`);
    }
  }

  const errorLine = error !== null ? <div className="confirm-error">⚠ {error}</div> : null;

  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && !busy && onClose()}>
      <div className="modal export-modal" role="dialog" aria-modal="true" aria-label={dialogTitle(scope)}>
        <div className="modal-header">{dialogTitle(scope)}</div>
        {done ? (
          <>
            <div className="export-done">
              <div className="export-done-tick">✓</div>
              <div className="export-done-title">Export complete</div>
              <div className="export-done-path">{done.path}</div>
              {done.wasEmail ? <div className="export-done-hint">{EMAIL_HINT}</div> : null}
            </div>
            <div className="popover-actions">
              <button type="button" className="ghost" onClick={() => void showInFolder(done.path, done.isFolder)}>
                Show in folder
              </button>
              {done.wasEmail ? null : (
                <button type="button" className="ghost" onClick={() => void composeEmail(done.path, done.isFolder)}>
                  Compose email…
                </button>
              )}
              <button type="button" className="primary" onClick={onClose}>
                Done
              </button>
            </div>
            {errorLine}
          </>
        ) : (
          <>
            <div className="export-formats">
              {formats.map((choice) => (
                <label key={choice.value} className={choice.value === selected ? "export-format active" : "export-format"}>
                  <input
                    type="radio"
                    name="export-format"
                    value={choice.value}
                    checked={choice.value === selected}
                    disabled={busy}
                    onChange={() => setFormat(choice.value)}
                  />
                  <span className="export-format-name">{choice.label}</span>
                  <span className="export-format-desc">{choice.description}</span>
                </label>
              ))}
            </div>
            {errorLine}
            {busy && progress ? (
              <div className="export-progress">
                <span className="export-progress__spinner" aria-hidden="true" />
                <span className="export-progress__label">{progressText(progress)}</span>
              </div>
            ) : null}
            <div className="popover-actions">
              {busy ? (
                <button type="button" className="ghost danger" onClick={() => cancelRun.current?.()}>
                  Cancel
                </button>
              ) : (
                <button type="button" className="ghost" onClick={onClose}>
                  Cancel
                </button>
              )}
              <button type="button" className="primary" disabled={waiting} onClick={() => void startExport()}>
                {waiting ? "Exporting…" : "Choose location & export"}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
