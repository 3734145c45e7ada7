// Renames a docket from its context menu, by the one rename flow the main
// view hands down. A refused name, or the server's refusal (a name already
// taken), stays in the dialog.

import { useEffect, useRef, useState, type FormEvent } from "react";

import { useServices } from "../../shared/services";
import { describeFailure } from "../../services/logger";
import { errorText } from "../../shared/format";
import { FormActions } from "../../shared/FormActions";
import { NOTEBOOK_NAME_MAX, NOTEBOOK_NAME_TEXT, renameStep, type RenameOutcome } from "../flows/notebookFlows";

export const RENAME_TEXT = {
  header: "Rename docket",
  label: "New name",
  empty: NOTEBOOK_NAME_TEXT.empty,
  cancel: "Cancel",
  save: "Save",
  saving: "Saving…",
} as const;

export interface RenameNotebookModalProps {
  notebookId: number;
  currentName: string;
  onClose: () => void;
  /** Renames the docket to the typed name; resolves once what shows its name is reloaded. */
  onRename: (typed: string) => Promise<RenameOutcome>;
}

export function RenameNotebookModal({ notebookId, currentName, onClose, onRename }: RenameNotebookModalProps) {
  const { logger } = useServices();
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
    // Answered at once: a refused or unchanged name never waits on anything.
    const step = renameStep(text, currentName);
    if (step.kind === "refused") {
      setError(step.text);
      return;
    }
    if (step.kind === "unchanged") {
      onClose();
      return;
    }
    savingRef.current = true;
    setSaving(true);
    setError(null);
    try {
      await onRename(step.name);
      onClose();
    } catch (failure) {
      logger.error("RenameNotebookModal.submit", "failed", { id: notebookId, error: describeFailure(failure) });
      if (mounted.current) setError(errorText(failure, "message"));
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
            maxLength={NOTEBOOK_NAME_MAX}
            disabled={saving}
            onChange={(event) => setText(event.target.value)}
          />
        </label>
        {error !== null && <div className="confirm-error">⚠ {error}</div>}
        <FormActions busy={saving} cancelLabel={RENAME_TEXT.cancel} onCancel={onClose} submitLabel={RENAME_TEXT.save} busyLabel={RENAME_TEXT.saving} />
      </form>
    </div>
  );
}
