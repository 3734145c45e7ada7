import { useState, type FormEvent } from "react";

import type { AdminUser, Role } from "../../../services/rest/wire";
import { LabelledInput } from "../../LabelledInput";
import { useServices } from "../../../shared/services";
import { ADMIN_TEXT, editTitle, failureText, ROLE_LABELS, USERS_TEXT } from "../adminMessages";
import { isEmptyPatch, userPatch } from "./userPatch";

export interface EditUserDialogProps {
  user: AdminUser;
  onCancel: () => void;
  onSaved: () => void;
}

export function EditUserDialog({ user, onCancel, onSaved }: EditUserDialogProps) {
  const { restApi, connection, logger } = useServices();
  const [displayName, setDisplayName] = useState(user.display_name);
  const [role, setRole] = useState<Role>(user.role);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError(null);
    const checked = userPatch(user, { displayName, role, password });
    if ("error" in checked) {
      setError(checked.error);
      return;
    }
    if (isEmptyPatch(checked.patch)) {
      onCancel();
      return;
    }
    setBusy(true);
    try {
      await restApi.updateUser(connection(), user.id, checked.patch);
      onSaved();
    } catch (failure) {
      setError(failureText(failure));
      logger.error("AdminOverlay.users.edit", "failed", failure);
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="admin-tab__dialog-backdrop">
      <form className="admin-tab__dialog" role="dialog" aria-label={editTitle(user.email)} onSubmit={(e) => void submit(e)}>
        <h3>{editTitle(user.email)}</h3>
        <LabelledInput label={USERS_TEXT.displayName} type="text" required autoFocus value={displayName} onValue={setDisplayName} />
        <label>
          {USERS_TEXT.role}
          <select value={role} onChange={(e) => setRole(e.target.value as Role)}>
            {ROLE_LABELS.map((entry) => (
              <option key={entry.role} value={entry.role}>
                {entry.label}
              </option>
            ))}
          </select>
        </label>
        <p className="muted">{USERS_TEXT.roleHint}</p>
        <LabelledInput
          label={USERS_TEXT.resetPassword}
          type="password"
          autoComplete="new-password"
          placeholder={USERS_TEXT.resetPlaceholder}
          minLength={password === "" ? undefined : 8}
          value={password}
          onValue={setPassword}
        />
        <p className="muted">{USERS_TEXT.resetHint}</p>
        {error && <p className="admin-tab__error">{error}</p>}
        <div className="admin-tab__dialog-actions">
          <button type="button" className="ghost" disabled={busy} onClick={onCancel}>
            {ADMIN_TEXT.cancel}
          </button>
          <button type="submit" className="primary" disabled={busy}>
            {busy ? USERS_TEXT.saving : USERS_TEXT.saveChanges}
          </button>
        </div>
      </form>
    </div>
  );
}
