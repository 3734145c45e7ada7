import { useState, type FormEvent } from "react";

import { useServices } from "../services";
import { checkPasswordChange, errorLine, SETTINGS_TEXT } from "./settingsMessages";

export function AccountSection() {
  const { api } = useServices();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (saving) return;
    setError(null);
    const refusal = checkPasswordChange(next, confirm);
    if (refusal) {
      setError(refusal);
      return;
    }
    setSaving(true);
    try {
      // Ends the session in the facade; the root then shows the sign-in screen.
      await api.changePassword(current, next);
      setDone(true);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setSaving(false);
    }
  }

  if (done) {
    return (
      <section className="settings-section">
        <h3>{SETTINGS_TEXT.account}</h3>
        <p>{SETTINGS_TEXT.passwordChanged}</p>
      </section>
    );
  }

  return (
    <section className="settings-section">
      <h3>{SETTINGS_TEXT.account}</h3>
      <form className="settings-account-form" onSubmit={(e) => void submit(e)}>
        <label>
          {SETTINGS_TEXT.currentPassword}
          <input type="password" required autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
        </label>
        <label>
          {SETTINGS_TEXT.newPassword}
          <input type="password" required minLength={8} autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
        </label>
        <label>
          {SETTINGS_TEXT.confirmPassword}
          <input
            type="password"
            required
            minLength={8}
            autoComplete="new-password"
            value={confirm}
            onChange={(e) => setConfirm(e.target.value)}
          />
        </label>
        {error && <p className="confirm-error">{errorLine(error)}</p>}
        <button type="submit" className="primary" disabled={saving}>
          {saving ? SETTINGS_TEXT.saving : SETTINGS_TEXT.changePassword}
        </button>
        <p className="muted">{SETTINGS_TEXT.passwordHint}</p>
      </form>
    </section>
  );
}
