import { useState, type FormEvent } from "react";

import type { Role } from "../../../services/rest/wire";
import { LabelledInput } from "../../LabelledInput";
import { useServices } from "../../../shared/services";
import { ADMIN_TEXT, failureText, ROLE_LABELS, USERS_TEXT } from "../adminMessages";

export function AddUserDialog({ onCancel, onCreated }: { onCancel: () => void; onCreated: () => void }) {
  const { restApi, connection, logger } = useServices();
  const [email, setEmail] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [role, setRole] = useState<Role>("doctor");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError(null);
    if (password.length < 8) {
      setError(USERS_TEXT.initialPasswordShort);
      return;
    }
    setBusy(true);
    try {
      await restApi.createUser(connection(), { email: email.trim(), display_name: displayName.trim(), role, password });
      onCreated();
    } catch (failure) {
      setError(failureText(failure));
      logger.error("AdminOverlay.users.create", "failed", failure);
    } finally {
      setBusy(false);
    }
  }

  // No "prompted to change on first sign-in" hint: nothing in the system asks for it.
  return (
    <div className="admin-tab__dialog-backdrop">
      <form className="admin-tab__dialog" role="dialog" aria-label={USERS_TEXT.addTitle} onSubmit={(e) => void submit(e)}>
        <h3>{USERS_TEXT.addTitle}</h3>
        <LabelledInput label={USERS_TEXT.email} type="email" required autoFocus value={email} onValue={setEmail} />
        <LabelledInput label={USERS_TEXT.displayName} type="text" required value={displayName} onValue={setDisplayName} />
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
        <LabelledInput
          label={USERS_TEXT.initialPassword}
          type="password"
          required
          minLength={8}
          autoComplete="new-password"
          value={password}
          onValue={setPassword}
        />
        {error && <p className="admin-tab__error">{error}</p>}
        <div className="admin-tab__dialog-actions">
          <button type="button" className="ghost" disabled={busy} onClick={onCancel}>
            {ADMIN_TEXT.cancel}
          </button>
          <button type="submit" className="primary" disabled={busy}>
            {busy ? USERS_TEXT.creating : USERS_TEXT.createUser}
          </button>
        </div>
      </form>
    </div>
  );
}
