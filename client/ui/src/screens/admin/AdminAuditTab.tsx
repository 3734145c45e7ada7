import { useCallback, useEffect, useMemo, useState } from "react";

import type { AuditEntry } from "../../services/rest/wire";
import { latestOnly } from "../../shared/latestOnly";
import { useServices } from "../../shared/services";
import { ADMIN_TEXT, AUDIT_TEXT, auditActor, serverDateTime } from "./adminMessages";
import { errorText } from "../../shared/format";

export function AdminAuditTab() {
  const { api, logger } = useServices();
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const [filter, setFilter] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  // A load runs on every keystroke; the reply for "logi" may land after the
  // one for "login", and only the newest load's reply may be shown.
  const latest = useMemo(() => latestOnly(), []);

  const load = useCallback(
    async (action: string) => {
      const isNewest = latest.begin();
      setError(null);
      setLoading(true);
      try {
        // The filter goes out exactly as typed: the server matches actions exactly.
        const page = await api.listAudit({ limit: AUDIT_TEXT.limit, action: action === "" ? undefined : action });
        if (isNewest()) setEntries(page.entries);
      } catch (failure) {
        logger.error("AdminOverlay.audit", "list failed", failure);
        if (isNewest()) setError(errorText(failure, "message"));
      } finally {
        if (isNewest()) setLoading(false);
      }
    },
    [api, logger, latest],
  );

  useEffect(() => {
    void load(filter);
  }, [load, filter]);

  return (
    <section className="admin-tab">
      <div className="admin-tab__head">
        <h3>{AUDIT_TEXT.heading}</h3>
        <input
          type="text"
          style={{ minWidth: 240 }}
          placeholder={AUDIT_TEXT.filterPlaceholder}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <button type="button" onClick={() => void load(filter)}>
          {ADMIN_TEXT.refresh}
        </button>
      </div>
      {error && <p className="admin-tab__error">{error}</p>}
      {loading && <p className="muted">{ADMIN_TEXT.loading}</p>}
      <table className="admin-tab__table admin-tab__table--audit">
        <thead>
          <tr>
            {AUDIT_TEXT.columns.map((column) => (
              <th key={column}>{column}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {entries.map((entry) => (
            <tr key={entry.id}>
              <td>{serverDateTime(entry.ts)}</td>
              <td>{auditActor(entry)}</td>
              <td>
                <code>{entry.action}</code>
              </td>
              <td className="muted">
                {entry.details}
                {entry.note_id && (
                  <div className="admin-tab__audit-meta">
                    {AUDIT_TEXT.notePrefix}
                    <code>{entry.note_id}</code>
                  </div>
                )}
                {entry.notebook_id !== null && entry.notebook_id !== undefined && (
                  <div className="admin-tab__audit-meta">
                    {AUDIT_TEXT.notebookPrefix}
                    <code>{entry.notebook_id}</code>
                  </div>
                )}
              </td>
            </tr>
          ))}
          {entries.length === 0 && !loading && (
            <tr>
              <td colSpan={4}>{AUDIT_TEXT.noEntries}</td>
            </tr>
          )}
        </tbody>
      </table>
    </section>
  );
}
