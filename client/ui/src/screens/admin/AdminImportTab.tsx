import { useRef, useState, type FormEvent } from "react";

import { ImportShareModal, type ImportShareChoice } from "../../shared/sharing/ImportShareModal";
import type { EnexImportSummary } from "../../services/api";
import { ImportErrorsModal } from "../importErrors/ImportErrorsModal";
import { useServices } from "../../shared/services";
import { detailLine, IMPORT_TEXT, uploadingText } from "./importResultText";
import { runImportWithSharing, type ImportResult } from "./runImportWithSharing";

export function AdminImportTab({ onLibraryChanged }: { onLibraryChanged: () => Promise<void> }) {
  const { api, logger } = useServices();
  const [file, setFile] = useState<File | null>(null);
  const [notebookName, setNotebookName] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [picking, setPicking] = useState(false);
  const [warnings, setWarnings] = useState<{ summary: EnexImportSummary; sourceFile: string } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    if (!file) {
      setResult({ ok: false, message: IMPORT_TEXT.pickFile });
      return;
    }
    // Whom to share with is asked before anything is uploaded.
    setPicking(true);
  }

  async function start(chosen: File, choice: ImportShareChoice | null) {
    setBusy(true);
    setResult({ ok: true, message: uploadingText(chosen.name, chosen.size) });
    try {
      const outcome = await runImportWithSharing(api, logger, chosen, notebookName, choice);
      setResult(outcome.result);
      if (!outcome.result.ok) return;
      if (outcome.summary) setWarnings({ summary: outcome.summary, sourceFile: chosen.name });
      setFile(null);
      setNotebookName("");
      if (fileInput.current) fileInput.current.value = "";
      await onLibraryChanged();
    } finally {
      setBusy(false);
    }
  }

  const detail = result?.detail ? detailLine(result.detail) : null;

  return (
    <section className="admin-tab">
      <h3>{IMPORT_TEXT.heading}</h3>
      <p className="muted">
        {IMPORT_TEXT.introBefore}
        <code>{IMPORT_TEXT.introCode}</code>
        {IMPORT_TEXT.introMiddle}
        <em>{IMPORT_TEXT.introItalic}</em>
        {IMPORT_TEXT.introAfter}
      </p>
      <form className="admin-tab__card" onSubmit={submit}>
        <label>
          {IMPORT_TEXT.file}
          <input
            ref={fileInput}
            type="file"
            required
            accept=".enex,application/xml,text/xml"
            onChange={(e) => setFile(e.target.files?.[0] ?? null)}
          />
        </label>
        <label>
          {IMPORT_TEXT.notebookName}
          <input
            type="text"
            placeholder={IMPORT_TEXT.notebookPlaceholder}
            value={notebookName}
            onChange={(e) => setNotebookName(e.target.value)}
          />
        </label>
        <p className="muted">{IMPORT_TEXT.notebookHint}</p>
        <button type="submit" className="primary" disabled={busy || !file}>
          {busy ? IMPORT_TEXT.importing : IMPORT_TEXT.upload}
        </button>
      </form>
      {result && (
        <p className={result.ok ? "muted admin-tab__result" : "admin-tab__error"}>
          {result.message}
          {detail && detail.counts}
          {detail?.warnings && (
            <>
              {" "}
              <strong>{detail.warnings.label}</strong> {detail.warnings.text}
            </>
          )}
        </p>
      )}
      {picking && file && (
        <ImportShareModal
          onCancel={() => setPicking(false)}
          onSubmit={(choice) => {
            setPicking(false);
            void start(file, choice);
          }}
        />
      )}
      {warnings && (
        <ImportErrorsModal
          errors={warnings.summary.error_details}
          notesImported={warnings.summary.notes_imported}
          attachmentsImported={warnings.summary.attachments_imported}
          sourceFile={warnings.sourceFile}
          onClose={() => setWarnings(null)}
        />
      )}
    </section>
  );
}
