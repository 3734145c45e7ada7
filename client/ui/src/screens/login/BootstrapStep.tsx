import { useState, type FormEvent } from "react";

import type { AuthUser, MetaInfo } from "../../services/rest/wire";
import { LabelledInput, NewPasswordInput } from "../LabelledInput";
import { useServices } from "../../shared/services";
import { bootstrapErrorText, bootstrapServerLine, checkBootstrap, LOGIN_TEXT } from "./loginMessages";
import { FormActions } from "../../shared/FormActions";
import { useFormStep } from "../../shared/useFormStep";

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
  const { busy, error, setError, run } = useFormStep();

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError(null);
    const refusal = checkBootstrap({ email, displayName, password, confirm });
    if (refusal) {
      setError(refusal);
      return;
    }
    await run(
      async () => {
        const user = await api.bootstrapAdmin({ email: email.trim(), display_name: displayName.trim(), password });
        onCreated(user);
      },
      (failure) => {
        logger.error("LoginScreen.bootstrap", "bootstrap failed", failure);
        return bootstrapErrorText(failure);
      },
    );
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
      <NewPasswordInput
        label={LOGIN_TEXT.password}
        disabled={busy}
        value={password}
        onValue={setPassword}
      />
      <NewPasswordInput
        label={LOGIN_TEXT.confirmPassword}
        disabled={busy}
        value={confirm}
        onValue={setConfirm}
      />
      {error && <p className="login-screen__error">{error}</p>}
      <FormActions busy={busy} cancelLabel={LOGIN_TEXT.back} onCancel={onBackToConnect} submitLabel={LOGIN_TEXT.createAdmin} busyLabel={LOGIN_TEXT.creating} />
    </form>
  );
}
