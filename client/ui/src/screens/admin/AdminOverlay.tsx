// The administrators' console, laid over the workspace. Only the active tab
// is drawn, so a tab's state is gone when another is chosen.

import { useState } from "react";

import type { AuthUser } from "../../services/rest/wire";
import { useServices } from "../../shared/services";
import { ADMIN_TEXT, signedInAs, TABS, type AdminTab } from "./adminMessages";
import { AdminAuditTab } from "./AdminAuditTab";
import { AdminBackupTab } from "./AdminBackupTab";
import { AdminImportTab } from "./AdminImportTab";
import { AdminUsersTab } from "./users/AdminUsersTab";

export interface AdminOverlayProps {
  currentUser: AuthUser;
  onClose: () => void;
  /** The workspace reloads its dockets and lists. */
  onLibraryChanged: () => Promise<void>;
}

export function AdminOverlay({ currentUser, onClose, onLibraryChanged }: AdminOverlayProps) {
  const { showLogDirectory } = useServices();
  const [tab, setTab] = useState<AdminTab>("users");

  return (
    <div className="admin-overlay">
      <header className="admin-overlay__head">
        <strong>{ADMIN_TEXT.title}</strong> <span className="muted">{signedInAs(currentUser.display_name)}</span>
        <button type="button" className="admin-overlay__close" title={ADMIN_TEXT.closeTitle} onClick={onClose}>
          {ADMIN_TEXT.close}
        </button>
      </header>
      <nav className="admin-overlay__tabs">
        {TABS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            className={id === tab ? "admin-overlay__tab is-active" : "admin-overlay__tab"}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
        <div className="admin-overlay__foot">
          <button
            type="button"
            className="admin-overlay__log-btn"
            title={ADMIN_TEXT.viewLogsTitle}
            onClick={() => void showLogDirectory()}
          >
            {ADMIN_TEXT.viewLogs}
          </button>
        </div>
      </nav>
      <div className="admin-overlay__body">
        {tab === "users" && <AdminUsersTab currentUser={currentUser} />}
        {tab === "audit" && <AdminAuditTab />}
        {tab === "backup" && <AdminBackupTab onLibraryChanged={onLibraryChanged} />}
        {tab === "import" && <AdminImportTab onLibraryChanged={onLibraryChanged} />}
      </div>
    </div>
  );
}
