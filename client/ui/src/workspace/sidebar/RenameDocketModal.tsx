// Renames a docket from its context menu. The server decides whether the
// name is free; its refusal (a name already taken) stays in the dialog.

import { useEffect, useRef, useState, type FormEvent } from "react";

import { useServices } from "../../shared/services";
import { describeFailure } from "../../services/logger";

export const RENAME_TEXT = {
  header: "Rename docket",
  label: "New name",
  empty: "Docket name can't be empty.",
  cancel: "Cancel",
  save: "Save",
  saving: "Saving…",
} as const;

export const DOCKET_NAME_MAX = 120;

export interface RenameDocketModalProps {
  docketId: number;
  currentName: string;
  onClose: () => void;
  onRenamed: () => Promise<void>;
}

export function RenameDocketModal({ docketId, currentName, onClose, onRenamed }: RenameDocketModalProps) {
  const { api, logger } = useServices();
  const [text, setText] = useState(currentName);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savingRef = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    field.current?.focus();
    field.current?.select();
    return () => {
      mounted.current = false;
    };
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (savingRef.current) return;
    const name = text.trim();
    if (name === "") {
      setError(RENAME_TEXT.empty);
      return;
    }
    if (name === currentName) {
      onClose();
      return;
    }
    savingRef.current = true;
    setSaving(true);
    setError(null);
    try {
      await api.updateNotebook(docketId, { name });
      await onRenamed();
      onClose();
    } catch (failure) {
      logger.error("RenameDocketModal.submit", "failed", { id: docketId, error: describeFailure(failure) });
      if (mounted.current) setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      savingRef.current = false;
      if (mounted.current) setSaving(false);
    }
  };

  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && !savingRef.current && onClose()}>
      <form className="modal rename-modal" role="dialog" aria-modal="true" aria-label={RENAME_TEXT.header} onSubmit={(event) => void submit(event)}>
        <div className="modal-header">{RENAME_TEXT.header}</div>
        <label className="rename-modal__field">
          <span>{RENAME_TEXT.label}</span>
          <input
            ref={field}
            value={text}
            maxLength={DOCKET_NAME_MAX}
            disabled={saving}
            onChange={(event) => setText(event.target.value)}
          />
        </label>
        {error !== null && <div className="confirm-error">⚠ {error}</div>}
        <div className="popover-actions">
          <button type="button" className="ghost" disabled={saving} onClick={onClose}>
            {RENAME_TEXT.cancel}
          </button>
          <button type="submit" className="primary" disabled={saving}>
            {saving ? RENAME_TEXT.saving : RENAME_TEXT.save}
          </button>
        </div>
      </form>
    </div>
  );
}
