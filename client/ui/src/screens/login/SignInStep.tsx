import { useState, type FormEvent } from "react";

import type { AuthUser, MetaInfo } from "../../services/rest/wire";
import { LabelledInput } from "../LabelledInput";
import { useServices } from "../../shared/services";
import { LOGIN_TEXT, serverLine, signInErrorText } from "./loginMessages";
import { FormActions } from "../../shared/FormActions";
import { useFormStep } from "../../shared/useFormStep";

export interface SignInStepProps {
  serverUrl: string;
  meta: MetaInfo | null;
  metaError: string | null;
  /** Why the user is here again, such as the idle lock; null for none. */
  notice?: string | null;
  onSignedIn: (user: AuthUser) => void;
  onBackToConnect: () => void;
}

export function SignInStep({ serverUrl, meta, metaError, notice = null, onSignedIn, onBackToConnect }: SignInStepProps) {
  const { api, logger } = useServices();
  const [email, setEmail] = useState(() => api.lastEmail() ?? "");
  const [emailRemembered] = useState(() => email !== "");
  const [password, setPassword] = useState("");
  const { busy, error, run } = useFormStep();

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    await run(
      async () => {
        const user = await api.login(email.trim(), password);
        onSignedIn(user);
      },
      (failure) => {
        logger.error("LoginScreen.login", "login failed", failure);
        return signInErrorText(failure);
      },
    );
  }

  let serverState;
  if (meta) serverState = serverLine(meta);
  else if (metaError !== null) serverState = <span className="login-screen__warn">{` — ${metaError}`}</span>;
  else serverState = LOGIN_TEXT.metaPending;

  return (
    <form className="login-screen__card" onSubmit={(event) => void submit(event)}>
      <h2>{LOGIN_TEXT.signInHeading}</h2>
      {notice !== null && (
        <p className="login-screen__notice" role="status">
          {notice}
        </p>
      )}
      <p className="muted">
        {LOGIN_TEXT.connectedTo}
        <code>{serverUrl}</code>
        {serverState}
      </p>
      {/* The first empty field takes the focus: a remembered e-mail leaves only the password to type. */}
      <LabelledInput label={LOGIN_TEXT.email} type="email" required autoFocus={!emailRemembered} disabled={busy} value={email} onValue={setEmail} />
      <LabelledInput
        label={LOGIN_TEXT.password}
        type="password"
        required
        autoFocus={emailRemembered}
        autoComplete="current-password"
        disabled={busy}
        value={password}
        onValue={setPassword}
      />
      {error && <p className="login-screen__error">{error}</p>}
      <FormActions busy={busy} cancelLabel={LOGIN_TEXT.changeServer} onCancel={onBackToConnect} submitLabel={LOGIN_TEXT.signIn} busyLabel={LOGIN_TEXT.signingIn} />
    </form>
  );
}
