// What the interface shows while no one is signed in: connect to a server,
// create its first administrator, or sign in.

import { useEffect, useState } from "react";

import type { AuthUser, MetaInfo } from "../../services/rest/wire";
import { useServices } from "../../shared/services";
import { BootstrapStep } from "./BootstrapStep";
import { ConnectStep } from "./ConnectStep";
import { LOGIN_TEXT } from "./loginMessages";
import { SignInStep } from "./SignInStep";
import { errorText } from "../../shared/format";

export type LoginStep = "connect" | "bootstrap" | "login";

export function LoginScreen({ onAuthenticated, notice = null }: { onAuthenticated: (user: AuthUser) => void; notice?: string | null }) {
  const { api, logger, showLogDirectory } = useServices();
  const [serverUrl, setServerUrl] = useState(() => api.connectionStatus().serverUrl);
  const [step, setStep] = useState<LoginStep>(() => (api.hasServerUrl() ? "login" : "connect"));
  const [meta, setMeta] = useState<MetaInfo | null>(null);
  const [metaError, setMetaError] = useState<string | null>(null);

  useEffect(() => {
    if (step === "connect") {
      setMeta(null);
      setMetaError(null);
      return;
    }
    // An answer for a step the user has already left (or a screen that is gone) is dropped.
    let current = true;
    api.meta().then(
      (answer) => {
        if (!current) return;
        setMeta(answer);
        // Only ever towards the first-administrator step, never back.
        if (answer.needs_bootstrap && step !== "bootstrap") setStep("bootstrap");
      },
      (failure: unknown) => {
        if (!current) return;
        setMetaError(errorText(failure, "message"));
        logger.warn("LoginScreen.meta", "could not reach server", failure);
      },
    );
    return () => {
      current = false;
    };
  }, [step, api, logger]);

  const backToConnect = () => setStep("connect");

  return (
    <div className="login-screen">
      <header className="login-screen__head">
        <h1>{LOGIN_TEXT.title}</h1>
        <p className="muted">{LOGIN_TEXT.subtitle}</p>
      </header>
      {step === "connect" && (
        <ConnectStep
          initialUrl={serverUrl}
          onConnected={(url, answer) => {
            setServerUrl(url);
            setMeta(answer);
            setStep(answer.needs_bootstrap ? "bootstrap" : "login");
          }}
        />
      )}
      {step === "bootstrap" && (
        <BootstrapStep
          serverUrl={serverUrl}
          meta={meta}
          onCreated={(user) => {
            logger.info("LoginScreen", "bootstrap admin created", { userId: user.id });
            onAuthenticated(user);
          }}
          onBackToConnect={backToConnect}
        />
      )}
      {step === "login" && (
        <SignInStep
          serverUrl={serverUrl}
          meta={meta}
          metaError={metaError}
          notice={notice}
          onSignedIn={onAuthenticated}
          onBackToConnect={backToConnect}
        />
      )}
      <footer className="login-screen__foot">
        <button type="button" className="login-screen__log-btn" onClick={() => void showLogDirectory()}>
          {LOGIN_TEXT.viewLogs}
        </button>
      </footer>
    </div>
  );
}
