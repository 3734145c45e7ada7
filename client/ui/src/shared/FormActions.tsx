// A form's last row: a quiet button that leaves and the button that submits,
// both held while the form's step runs, the submit button saying so.

export interface FormActionsProps {
  busy: boolean;
  cancelLabel: string;
  onCancel: () => void;
  submitLabel: string;
  /** The submit button's text while the step runs. */
  busyLabel: string;
  /** The row's class: dialogs of the workspace and the sign-in card use "popover-actions", the admin console its own. */
  className?: string;
}

export function FormActions({ busy, cancelLabel, onCancel, submitLabel, busyLabel, className = "popover-actions" }: FormActionsProps) {
  return (
    <div className={className}>
      <button type="button" className="ghost" disabled={busy} onClick={onCancel}>
        {cancelLabel}
      </button>
      <button type="submit" className="primary" disabled={busy}>
        {busy ? busyLabel : submitLabel}
      </button>
    </div>
  );
}
