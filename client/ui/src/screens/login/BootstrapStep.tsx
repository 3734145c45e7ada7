import { useState, type FormEvent } from "react";

import type { AuthUser, MetaInfo } from "../../services/rest/wire";
import { LabelledInput } from "../LabelledInput";
import { useServices } from "../../shared/services";
import { bootstrapErrorText, bootstrapServerLine, checkBootstrap, LOGIN_TEXT, MIN_PASSWORD_LENGTH } from "./loginMessages";

export interface BootstrapStepProps {
  serverUrl: string;
  meta: MetaInfo | null;
  onCreated: (user: AuthUser) => void;
  onBackToConnect: () => void;
}

export function BootstrapStep({ serverUrl, meta, onCreated, onBackToConnect }: BootstrapStepProps) {
  const { api, logger } = useServices();
  const [email, setEmail] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError(null);
    const refusal = checkBootstrap({ email, displayName, password, confirm });
    if (refusal) {
      setError(refusal);
      return;
    }
    setBusy(true);
    try {
      const user = await api.bootstrapAdmin({ email: email.trim(), display_name: displayName.trim(), password });
      onCreated(user);
    } catch (failure) {
      setError(bootstrapErrorText(failure));
      logger.error("LoginScreen.bootstrap", "bootstrap failed", failure);
    } finally {
      setBusy(false);
    }
  }

  return (
    <form className="login-screen__card" onSubmit={(event) => void submit(event)}>
      <h2>{LOGIN_TEXT.bootstrapHeading}</h2>
      <p className="muted">
        {LOGIN_TEXT.connectedTo}
        <code>{serverUrl}</code>
        {meta && bootstrapServerLine(meta)}
      </p>
      <p className="muted">
        {LOGIN_TEXT.noUsersBefore}
        <strong>{LOGIN_TEXT.noUsersBold}</strong>
        {LOGIN_TEXT.noUsersAfter}
      </p>
      <LabelledInput label={LOGIN_TEXT.email} type="email" required autoFocus disabled={busy} value={email} onValue={setEmail} />
      <LabelledInput
        label={LOGIN_TEXT.displayName}
        type="text"
        required
        disabled={busy}
        placeholder={LOGIN_TEXT.displayNamePlaceholder}
        value={displayName}
        onValue={setDisplayName}
      />
      <LabelledInput
        label={LOGIN_TEXT.password}
        type="password"
        required
        minLength={MIN_PASSWORD_LENGTH}
        autoComplete="new-password"
        disabled={busy}
        value={password}
        onValue={setPassword}
      />
      <LabelledInput
        label={LOGIN_TEXT.confirmPassword}
        type="password"
        required
        minLength={MIN_PASSWORD_LENGTH}
        autoComplete="new-password"
        disabled={busy}
        value={confirm}
        onValue={setConfirm}
      />
      {error && <p className="login-screen__error">{error}</p>}
      <div className="popover-actions">
        <button type="button" className="ghost" disabled={busy} onClick={onBackToConnect}>
          {LOGIN_TEXT.back}
        </button>
        <button type="submit" className="primary" disabled={busy}>
          {busy ? LOGIN_TEXT.creating : LOGIN_TEXT.createAdmin}
        </button>
      </div>
    </form>
  );
}
