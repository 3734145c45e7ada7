import { useState, type FormEvent } from "react";

import { LabelledInput, NewPasswordInput } from "../LabelledInput";
import { useServices } from "../../shared/services";
import { checkPasswordChange, errorLine, SETTINGS_TEXT } from "./settingsMessages";
import { errorText } from "../../shared/format";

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
      setError(errorText(failure, "message"));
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
        <LabelledInput
          label={SETTINGS_TEXT.currentPassword}
          type="password"
          required
          autoComplete="current-password"
          value={current}
          onValue={setCurrent}
        />
        <NewPasswordInput
          label={SETTINGS_TEXT.newPassword}
          value={next}
          onValue={setNext}
        />
        <NewPasswordInput
          label={SETTINGS_TEXT.confirmPassword}
          value={confirm}
          onValue={setConfirm}
        />
        {error && <p className="confirm-error">{errorLine(error)}</p>}
        <button type="submit" className="primary" disabled={saving}>
          {saving ? SETTINGS_TEXT.saving : SETTINGS_TEXT.changePassword}
        </button>
        <p className="muted">{SETTINGS_TEXT.passwordHint}</p>
      </form>
    </section>
  );
}
