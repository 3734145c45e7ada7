// Offered once after sign-in: turn desktop notifications on, or not. Either
// answer marks the card as shown, so it returns only when the settings clear
// the mark.

import { useState } from "react";

import { useServices } from "../shared/services";
import { markWelcomePromptShown, requestOsPermission, storeToastsEnabled } from "../shared/notifications";

export const WELCOME_TEXT = {
  label: "Notifications setup",
  icon: "🔔",
  title: "Turn on desktop notifications?",
  text:
    "Velmora can pop a native toast when someone shares a note with you or sends you a direct message — useful when you're focused on a chart and not watching the chat panel. You can flip this later in Settings.",
  skip: "Skip for now",
  enable: "Enable",
  working: "Working…",
} as const;

export interface NotificationsWelcomeCardProps {
  onDismiss: () => void;
}

export function NotificationsWelcomeCard({ onDismiss }: NotificationsWelcomeCardProps) {
  const { logger } = useServices();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function enable() {
    setBusy(true);
    setError(null);
    try {
      const answer = await requestOsPermission();
      storeToastsEnabled(answer === "granted");
      markWelcomePromptShown();
      onDismiss();
    } catch (failure) {
      logger.error("NotificationsWelcomeCard.enable", "failed", failure instanceof Error ? failure.message : String(failure));
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  }

  function skip() {
    markWelcomePromptShown();
    storeToastsEnabled(false);
    onDismiss();
  }

  return (
    <section className="notif-welcome" role="region" aria-label={WELCOME_TEXT.label}>
      <div className="notif-welcome__icon" aria-hidden="true">
        {WELCOME_TEXT.icon}
      </div>
      <div className="notif-welcome__title">{WELCOME_TEXT.title}</div>
      <div className="notif-welcome__text">{WELCOME_TEXT.text}</div>
      {error !== null && <div className="notif-welcome__error">{error}</div>}
      <div className="notif-welcome__actions">
        <button type="button" className="ghost" disabled={busy} onClick={skip}>
          {WELCOME_TEXT.skip}
        </button>
        <button type="button" className="primary" disabled={busy} onClick={() => void enable()}>
          {busy ? WELCOME_TEXT.working : WELCOME_TEXT.enable}
        </button>
      </div>
    </section>
  );
}
