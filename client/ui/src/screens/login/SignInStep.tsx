import { useState, type FormEvent } from "react";

import type { AuthUser, MetaInfo } from "../../services/rest/wire";
import { LabelledInput } from "../LabelledInput";
import { useServices } from "../../shared/services";
import { LOGIN_TEXT, serverLine, signInErrorText } from "./loginMessages";

export interface SignInStepProps {
  serverUrl: string;
  meta: MetaInfo | null;
  metaError: string | null;
  onSignedIn: (user: AuthUser) => void;
  onBackToConnect: () => void;
}

export function SignInStep({ serverUrl, meta, metaError, onSignedIn, onBackToConnect }: SignInStepProps) {
  const { api, logger } = useServices();
  const [email, setEmail] = useState(() => api.lastEmail() ?? "");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError(null);
    setBusy(true);
    try {
      const user = await api.login(email.trim(), password);
      onSignedIn(user);
    } catch (failure) {
      setError(signInErrorText(failure));
      logger.error("LoginScreen.login", "login failed", failure);
    } finally {
      setBusy(false);
    }
  }

  let serverState;
  if (meta) serverState = serverLine(meta);
  else if (metaError !== null) serverState = <span className="login-screen__warn">{` — ${metaError}`}</span>;
  else serverState = LOGIN_TEXT.metaPending;

  return (
    <form className="login-screen__card" onSubmit={(event) => void submit(event)}>
      <h2>{LOGIN_TEXT.signInHeading}</h2>
      <p className="muted">
        {LOGIN_TEXT.connectedTo}
        <code>{serverUrl}</code>
        {serverState}
      </p>
      <LabelledInput label={LOGIN_TEXT.email} type="email" required autoFocus disabled={busy} value={email} onValue={setEmail} />
      <LabelledInput
        label={LOGIN_TEXT.password}
        type="password"
        required
        autoComplete="current-password"
        disabled={busy}
        value={password}
        onValue={setPassword}
      />
      {error && <p className="login-screen__error">{error}</p>}
      <div className="popover-actions">
        <button type="button" className="ghost" disabled={busy} onClick={onBackToConnect}>
          {LOGIN_TEXT.changeServer}
        </button>
        <button type="submit" className="primary" disabled={busy}>
          {busy ? LOGIN_TEXT.signingIn : LOGIN_TEXT.signIn}
        </button>
      </div>
    </form>
  );
}
