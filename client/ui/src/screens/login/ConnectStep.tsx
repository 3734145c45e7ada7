import { useState, type FormEvent } from "react";

import type { MetaInfo } from "../../services/rest/wire";
import { LabelledInput } from "../LabelledInput";
import { useServices } from "../../shared/services";
import { useFormStep } from "../../shared/useFormStep";
import { checkServerUrl, healthNotOk, LOGIN_TEXT, probeFailureText, URL_SCHEME } from "./loginMessages";

export function ConnectStep({ initialUrl, onConnected }: { initialUrl: string; onConnected: (url: string, meta: MetaInfo) => void }) {
  const { api, logger } = useServices();
  const [url, setUrl] = useState(initialUrl);
  const { busy, error, setError, run } = useFormStep();

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError(null);
    const checked = checkServerUrl(url);
    if ("error" in checked) {
      setError(checked.error);
      return;
    }
    // Saved before the probe, so it stays saved when the server is down.
    try {
      api.setServerUrl(checked.url);
    } catch {
      setError(URL_SCHEME);
      return;
    }
    await run(
      async () => {
        logger.info("LoginScreen.connect", "probing server", { url: checked.url });
        const health = await api.health();
        if (health.status !== "ok") throw new Error(healthNotOk(health.status));
        const meta = await api.meta();
        logger.info("LoginScreen.connect", "server reachable", {
          url: checked.url,
          version: meta.version,
          user_count: meta.user_count,
          needs_bootstrap: meta.needs_bootstrap,
        });
        onConnected(checked.url, meta);
      },
      (failure) => {
        logger.error("LoginScreen.connect", "probe failed", failure);
        return probeFailureText(failure);
      },
    );
  }

  return (
    <form className="login-screen__card" onSubmit={(event) => void submit(event)}>
      <h2>{LOGIN_TEXT.connectHeading}</h2>
      <p className="muted">
        {LOGIN_TEXT.connectHintBefore}
        <code>velmora-server</code>
        {LOGIN_TEXT.connectHintAfter}
      </p>
      <LabelledInput
        label={LOGIN_TEXT.serverUrlLabel}
        type="url"
        required
        autoFocus
        disabled={busy}
        placeholder={LOGIN_TEXT.serverUrlPlaceholder}
        value={url}
        onValue={setUrl}
      />
      {error && <p className="login-screen__error">{error}</p>}
      <button type="submit" className="primary" disabled={busy}>
        {busy ? LOGIN_TEXT.pinging : LOGIN_TEXT.testConnection}
      </button>
    </form>
  );
}
