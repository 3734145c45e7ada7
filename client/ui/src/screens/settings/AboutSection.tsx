import { useEffect, useState } from "react";

import type { AuthUser } from "../../services/rest/wire";
import { useServices } from "../../shared/services";
import { APP_VERSION, SETTINGS_TEXT } from "./settingsMessages";

export function AboutSection({ currentUser, serverUrl }: { currentUser: AuthUser; serverUrl: string }) {
  const { getLogFilePath, showLogDirectory, logger } = useServices();
  const [logPath, setLogPath] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void getLogFilePath().then((path) => {
      if (live && path) setLogPath(path);
    });
    return () => {
      live = false;
    };
  }, [getLogFilePath]);

  async function copyPath() {
    if (!logPath) return;
    try {
      await navigator.clipboard.writeText(logPath);
    } catch (failure) {
      logger.warn("SettingsOverlay.copyLogPath", "clipboard write failed", failure);
    }
  }

  async function openFolder() {
    try {
      await showLogDirectory();
    } catch (failure) {
      logger.error("SettingsOverlay.viewLogs", "open failed", failure);
    }
  }

  return (
    <section className="settings-section">
      <h3>{SETTINGS_TEXT.about}</h3>
      <dl className="settings-about">
        <dt>{SETTINGS_TEXT.appVersion}</dt>
        <dd>{APP_VERSION}</dd>
        <dt>{SETTINGS_TEXT.signedInAs}</dt>
        <dd>
          {currentUser.display_name} <span className="muted">({currentUser.role})</span>
        </dd>
        <dt>{SETTINGS_TEXT.server}</dt>
        <dd>
          <code>{serverUrl}</code>
        </dd>
        <dt>{SETTINGS_TEXT.logFile}</dt>
        <dd>
          {logPath ? (
            <>
              <code style={{ wordBreak: "break-all" }}>{logPath}</code>{" "}
              <button type="button" title={SETTINGS_TEXT.copyTitle} onClick={() => void copyPath()}>
                {SETTINGS_TEXT.copy}
              </button>
            </>
          ) : (
            <span className="muted">{SETTINGS_TEXT.resolving}</span>
          )}
        </dd>
      </dl>
      <button type="button" onClick={() => void openFolder()}>
        {SETTINGS_TEXT.openLogFolder}
      </button>
    </section>
  );
}
