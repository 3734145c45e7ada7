import { useState } from "react";

import type { AdminUser } from "../../../services/rest/wire";
import { useServices } from "../../../shared/services";
import { deactivateQuestion, ROLE_LABELS, serverDateTime, USERS_TEXT } from "../adminMessages";

export interface AdminUserRowProps {
  user: AdminUser;
  isSelf: boolean;
  onChanged: () => Promise<void>;
  onEdit: () => void;
}

export function AdminUserRow({ user, isSelf, onChanged, onEdit }: AdminUserRowProps) {
  const { restApi, connection, logger } = useServices();
  const [busy, setBusy] = useState(false);

  async function change(target: string, action: () => Promise<unknown>) {
    setBusy(true);
    try {
      await action();
      await onChanged();
    } catch (failure) {
      logger.error(target, "failed", failure);
      window.alert(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  }

  const deactivate = () => {
    if (!window.confirm(deactivateQuestion(user.email))) return;
    void change("AdminOverlay.users.deactivate", () => restApi.deactivateUser(connection(), user.id));
  };
  const reactivate = () =>
    void change("AdminOverlay.users.reactivate", () => restApi.updateUser(connection(), user.id, { active: true }));

  return (
    <tr>
      <td>{user.email}</td>
      <td>{user.display_name}</td>
      <td>{ROLE_LABELS.find((entry) => entry.role === user.role)?.label ?? user.role}</td>
      <td>{user.active ? USERS_TEXT.yes : USERS_TEXT.no}</td>
      <td>{user.last_login_at ? serverDateTime(user.last_login_at) : USERS_TEXT.never}</td>
      <td>
        <button type="button" title={USERS_TEXT.editTitle} disabled={busy} onClick={onEdit}>
          {USERS_TEXT.edit}
        </button>
        {user.active ? (
          <button
            type="button"
            title={isSelf ? USERS_TEXT.deactivateSelfTitle : USERS_TEXT.deactivateTitle}
            disabled={busy || isSelf}
            onClick={deactivate}
          >
            {USERS_TEXT.deactivate}
          </button>
        ) : (
          <button type="button" disabled={busy} onClick={reactivate}>
            {USERS_TEXT.reactivate}
          </button>
        )}
      </td>
    </tr>
  );
}
