import { useCallback, useEffect, useState } from "react";

import type { AdminUser, AuthUser } from "../../../services/rest/wire";
import { useServices } from "../../../shared/services";
import { ADMIN_TEXT, USERS_TEXT } from "../adminMessages";
import { AddUserDialog } from "./AddUserDialog";
import { AdminUserRow } from "./AdminUserRow";
import { EditUserDialog } from "./EditUserDialog";

export function AdminUsersTab({ currentUser }: { currentUser: AuthUser }) {
  const { restApi, connection, logger } = useServices();
  const [users, setUsers] = useState<AdminUser[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<AdminUser | null>(null);

  const load = useCallback(async () => {
    setError(null);
    try {
      setUsers(await restApi.listUsers(connection()));
    } catch (failure) {
      logger.error("AdminOverlay.users", "list failed", failure);
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  }, [restApi, connection, logger]);

  useEffect(() => {
    void load();
  }, [load]);

  let body;
  if (users === null) body = <p className="muted">{ADMIN_TEXT.loading}</p>;
  else if (users.length === 0) body = <p className="muted">{USERS_TEXT.noUsers}</p>;
  else {
    body = (
      <table className="admin-tab__table">
        <thead>
          <tr>
            {USERS_TEXT.columns.map((column, index) => (
              <th key={index}>{column}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {users.map((user) => (
            <AdminUserRow
              key={user.id}
              user={user}
              isSelf={user.id === currentUser.id}
              onChanged={load}
              onEdit={() => setEditing(user)}
            />
          ))}
        </tbody>
      </table>
    );
  }

  return (
    <section className="admin-tab">
      <div className="admin-tab__head">
        <button type="button" onClick={() => void load()}>
          {ADMIN_TEXT.refresh}
        </button>
        <button type="button" onClick={() => setAdding(true)}>
          {USERS_TEXT.addUser}
        </button>
      </div>
      {error && <p className="admin-tab__error">{error}</p>}
      {body}
      {adding && (
        <AddUserDialog
          onCancel={() => setAdding(false)}
          onCreated={() => {
            setAdding(false);
            void load();
          }}
        />
      )}
      {editing && (
        <EditUserDialog
          user={editing}
          onCancel={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void load();
          }}
        />
      )}
    </section>
  );
}
