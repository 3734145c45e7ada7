// The signed-in view until the workspace's main view arrives: one bar with
// the user's name, the console (administrators), the settings and sign-out.

import { useState } from "react";

import { AdminOverlay } from "../screens/admin/AdminOverlay";
import { useServices } from "../screens/services";
import { SettingsOverlay } from "../screens/settings/SettingsOverlay";
import type { AuthUser } from "../services/rest/wire";

export const WORKSPACE_TEXT = {
  admin: "Admin",
  settings: "⚙ Settings",
  signOut: "⏻ Sign out",
} as const;

export function StandInWorkspace({ user, serverUrl }: { user: AuthUser; serverUrl: string }) {
  const { api } = useServices();
  const [adminOpen, setAdminOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);

  return (
    <div className="workspace">
      <header className="topbar">
        <span className="topbar__user">{user.display_name}</span>
        {user.role === "admin" && (
          <button type="button" onClick={() => setAdminOpen(true)}>
            {WORKSPACE_TEXT.admin}
          </button>
        )}
        <button type="button" onClick={() => setSettingsOpen(true)}>
          {WORKSPACE_TEXT.settings}
        </button>
        {/* vaultLock logs its own failure and ends the local session whatever the server said. */}
        <button type="button" onClick={() => void api.vaultLock().catch(() => undefined)}>
          {WORKSPACE_TEXT.signOut}
        </button>
      </header>
      {adminOpen && (
        <AdminOverlay currentUser={user} onClose={() => setAdminOpen(false)} onLibraryChanged={async () => undefined} />
      )}
      {settingsOpen && <SettingsOverlay currentUser={user} serverUrl={serverUrl} onClose={() => setSettingsOpen(false)} />}
    </div>
  );
}
