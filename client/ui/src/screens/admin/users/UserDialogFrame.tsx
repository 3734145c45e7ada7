// What the Add user and Edit user dialogs share: the form with its title, the
// fields each brings, the error line and the row of buttons; and how a failed
// save is logged and worded.

import type { FormEvent, ReactNode } from "react";

import { errorText } from "../../../shared/format";
import { FormActions } from "../../../shared/FormActions";
import type { logger as pageLogger } from "../../../services/logger";
import type { Role } from "../../../services/rest/wire";
import { ADMIN_TEXT, ROLE_LABELS, USERS_TEXT } from "../adminMessages";

export interface UserDialogFrameProps {
  title: string;
  /** The form's step: held while it runs, its failure on the error line. */
  step: { busy: boolean; error: string | null };
  /** The submit button's text, and its text while the step runs. */
  labels: readonly [submit: string, busy: string];
  onCancel: () => void;
  onSubmit: (event: FormEvent) => Promise<void>;
  children: ReactNode;
}

export function UserDialogFrame({ title, step, labels, onCancel, onSubmit, children }: UserDialogFrameProps) {
  const { busy, error } = step;
  const [submitLabel, busyLabel] = labels;
  return (
    <div className="admin-tab__dialog-backdrop">
      <form className="admin-tab__dialog" role="dialog" aria-label={title} onSubmit={(event) => void onSubmit(event)}>
        <h3>{title}</h3>
        {children}
        {error && <p className="admin-tab__error">{error}</p>}
        <FormActions
          className="admin-tab__dialog-actions"
          busy={busy}
          cancelLabel={ADMIN_TEXT.cancel}
          onCancel={onCancel}
          submitLabel={submitLabel}
          busyLabel={busyLabel}
        />
      </form>
    </div>
  );
}

export function RoleSelect({ value, onChange }: { value: Role; onChange: (role: Role) => void }) {
  return (
    <label>
      {USERS_TEXT.role}
      <select value={value} onChange={(event) => onChange(event.target.value as Role)}>
        {ROLE_LABELS.map((entry) => (
          <option key={entry.role} value={entry.role}>
            {entry.label}
          </option>
        ))}
      </select>
    </label>
  );
}

/** A failed save: logged under `where`, shown as "<code>: <message>". */
export function savingFailed(logger: Pick<typeof pageLogger, "error">, where: string) {
  return (failure: unknown): string => {
    logger.error(where, "failed", failure);
    return errorText(failure, "coded");
  };
}
