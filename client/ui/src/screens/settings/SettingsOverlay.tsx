// The settings dialog every signed-in user opens from the user menu.

import { useEffect } from "react";

import { notifications as workstationNotifications, type Notifications } from "../../shared/notifications";
import type { AuthUser } from "../../services/rest/wire";
import { AboutSection } from "./AboutSection";
import { AccountSection } from "./AccountSection";
import { AppearanceSection } from "./AppearanceSection";
import { NotificationsSection } from "./NotificationsSection";
import { SecuritySection } from "./SecuritySection";
import { SETTINGS_TEXT } from "./settingsMessages";

export interface SettingsOverlayProps {
  currentUser: AuthUser;
  serverUrl: string;
  onClose: () => void;
  /** The notification switches; the workstation's own unless a test hands in another. */
  notifications?: Notifications;
}

export function SettingsOverlay({ currentUser, serverUrl, onClose, notifications = workstationNotifications }: SettingsOverlayProps) {
  // On the window, so Escape closes the dialog also while a field has focus.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal settings-modal" role="dialog" aria-label={SETTINGS_TEXT.title} onClick={(event) => event.stopPropagation()}>
        <div className="modal-header">
          {SETTINGS_TEXT.title}
          <button type="button" title={SETTINGS_TEXT.closeTitle} aria-label={SETTINGS_TEXT.closeTitle} onClick={onClose}>
            {SETTINGS_TEXT.close}
          </button>
        </div>
        <NotificationsSection notifications={notifications} />
        <AppearanceSection />
        <SecuritySection />
        <AccountSection />
        <AboutSection currentUser={currentUser} serverUrl={serverUrl} />
      </div>
    </div>
  );
}
