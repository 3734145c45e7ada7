import { useEffect, useRef, useState } from "react";

import type { Notifications } from "../../shared/notifications";
import { useServices } from "../../shared/services";
import { PERMISSION_LABELS, SETTINGS_TEXT, WELCOME_REARMED_MS, type PermissionState } from "./settingsMessages";

export function NotificationsSection({ notifications }: { notifications: Notifications }) {
  const { logger } = useServices();
  const [enabled, setEnabled] = useState(() => notifications.readToastsEnabled());
  const [permission, setPermission] = useState<PermissionState>("unknown");
  const [rearmed, setRearmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    let live = true;
    notifications.isOsPermissionGranted().then(
      (granted) => live && setPermission(granted ? "granted" : "denied"),
      (failure: unknown) => {
        logger.warn("SettingsOverlay.osState", "probe failed", failure);
        if (live) setPermission("unknown");
      },
    );
    return () => {
      live = false;
      clearTimeout(timer.current);
    };
  }, [notifications, logger]);

  const toggle = (next: boolean) => {
    setEnabled(next);
    notifications.storeToastsEnabled(next);
  };

  async function request() {
    const answer = await notifications.requestOsPermission();
    const granted = answer === "granted";
    setPermission(granted ? "granted" : "denied");
    if (granted && !enabled) toggle(true);
  }

  function rearmWelcome() {
    notifications.clearWelcomePromptShown();
    setRearmed(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setRearmed(false), WELCOME_REARMED_MS);
  }

  return (
    <section className="settings-section">
      <h3>{SETTINGS_TEXT.notifications}</h3>
      <p className="muted">{SETTINGS_TEXT.notificationsHint}</p>
      <label className="settings-row">
        {SETTINGS_TEXT.enableToasts}
        <input type="checkbox" checked={enabled} onChange={(e) => toggle(e.target.checked)} />
      </label>
      <div className="settings-row">
        {SETTINGS_TEXT.osPermission}
        <span className={`settings-pill is-${permission}`}>{PERMISSION_LABELS[permission]}</span>
      </div>
      {permission !== "granted" && (
        <button type="button" onClick={() => void request()}>
          {SETTINGS_TEXT.requestPermission}
        </button>
      )}
      <button type="button" onClick={rearmWelcome}>
        {rearmed ? SETTINGS_TEXT.welcomeRearmed : SETTINGS_TEXT.showWelcome}
      </button>
    </section>
  );
}
