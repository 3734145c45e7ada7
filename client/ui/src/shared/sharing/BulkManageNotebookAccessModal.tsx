// Access on several dockets at once: who sits on which, a grant applied to
// every selected docket, and a revoke from every docket a user sits on.
// A partly failed step keeps what succeeded and lists the failures.

import { useCallback, useEffect, useRef, useState } from "react";

import { useServices } from "../services";
import { describeFailure } from "../../services/logger";
import type { NotebookGrant, Peer } from "../../services/rest/wire";
import { bulkCandidates, notebookLabel, type BulkAccessLine } from "./bulkAccess";
import { loadBulkAccess, stepAcross, type BulkStep } from "./sharingFlows";
import {
  CloseRow,
  DEFAULT_LEVEL,
  ErrorLine,
  FilterField,
  PermBadge,
  peerMatches,
  PermissionSelect,
  SHARE_TEXT,
  useSharingPorts,
} from "./sharingParts";
import { errorText, plural } from "../format";
import { backdropClose } from "../Dialog";
import { useEscapeKey } from "../useEscapeKey";

export const BULK_TEXT = {
  header: "Manage access · ",
  hintBefore: "Any grant or revoke below is applied to ",
  hintBold: "every",
  hintAfter: " selected docket. Partial-access users show how many of the selected dockets they currently sit on.",
  selected: "Selected dockets",
  mixed: "mixed",
  mixedTitle: "User has different permission levels on different dockets",
  noGrants: "No one outside the owners has access to any of these dockets yet.",
  everyoneEverywhere: "Everyone already has access to every selected docket.",
  apply: "Apply",
} as const;

export const notebooks = (n: number) => n + plural(n, " docket", " dockets");

export function bulkSummary(step: "Grant" | "Revoke", ok: number, total: number, failures: readonly string[]): string {
  return [`${step} succeeded for ${ok} of ${total} dockets. Failures:`, ...failures].join("\n");
}

export interface BulkManageNotebookAccessModalProps {
  notebookIds: number[];
  notebookNamesById: Record<number, string>;
  onClose: () => void;
  onChanged: () => void | Promise<void>;
}

export function BulkManageNotebookAccessModal(props: BulkManageNotebookAccessModalProps) {
  if (props.notebookIds.length === 0) return null;
  return <BulkDialog {...props} />;
}

function BulkDialog({ notebookIds, notebookNamesById, onClose, onChanged }: BulkManageNotebookAccessModalProps) {
  const { logger } = useServices();
  const ports = useSharingPorts();
  const [peers, setPeers] = useState<Peer[] | null>(null);
  const [lines, setLines] = useState<BulkAccessLine[] | null>(null);
  const [filter, setFilter] = useState("");
  const [level, setLevel] = useState<NotebookGrant>(DEFAULT_LEVEL);
  const [busyUserId, setBusyUserId] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  useEscapeKey(onClose);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  // One bulk step at a time: the others' buttons stay usable-looking, but a second step waits its turn.
  const running = useRef(false);
  const n = notebookIds.length;

  const load = useCallback(async () => {
    setError(null);
    try {
      const loaded = await loadBulkAccess(ports, notebookIds);
      if (!live.current) return;
      setPeers(loaded.peers);
      setLines(loaded.lines);
    } catch (failure) {
      logger.error("BulkManageNotebookAccessModal.refresh", "load failed", describeFailure(failure));
      if (live.current) setError(errorText(failure, "message"));
    }
    // Loaded when the dialog opens; later loads follow its own steps.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  async function across(userId: string, step: BulkStep, targets: readonly number[]) {
    if (running.current) return;
    running.current = true;
    setBusyUserId(userId);
    setError(null);
    setProgress({ done: 0, total: targets.length });
    const { failures } = await stepAcross(ports, step, userId, targets, notebookNamesById, (done) => {
      if (live.current) setProgress({ done, total: targets.length });
    });
    running.current = false;
    if (!live.current) return;
    setProgress(null);
    setBusyUserId(null);
    await load();
    if (failures.length > 0 && live.current) setError(bulkSummary(step.kind, targets.length - failures.length, targets.length, failures));
    await onChanged();
  }

  const candidates = peers === null || lines === null ? null : bulkCandidates(peers, lines, n).filter((c) => peerMatches(c.peer, filter));

  return (
    <div className="modal-backdrop" onClick={backdropClose(onClose)}>
      <div className="modal share-modal" role="dialog" aria-modal="true" aria-label={BULK_TEXT.header + notebooks(n)}>
        <div className="modal-header">{BULK_TEXT.header + notebooks(n)}</div>
        <div className="share-modal__hint">
          {BULK_TEXT.hintBefore}
          <strong>{BULK_TEXT.hintBold}</strong>
          {BULK_TEXT.hintAfter}
        </div>
        <details className="share-modal__section">
          <summary className="share-modal__section-title">{`${BULK_TEXT.selected} (${n})`}</summary>
          <ul className="share-modal__list">
            {notebookIds.map((notebookId) => (
              <li key={notebookId} className="share-modal__row">
                {notebookLabel(notebookId, notebookNamesById)}
              </li>
            ))}
          </ul>
        </details>
        <ErrorLine error={error} />
        {progress !== null && <div className="muted">{`Applying… ${progress.done} / ${progress.total}`}</div>}
        <section className="share-modal__section">
          <div className="share-modal__section-title">{SHARE_TEXT.peopleWithAccess}</div>
          {lines === null ? (
            <div className="muted">{SHARE_TEXT.loading}</div>
          ) : lines.length === 0 ? (
            <div className="muted">{BULK_TEXT.noGrants}</div>
          ) : (
            <div className="share-modal__list">
              {lines.map((line) => {
                const k = line.notebookIds.length;
                return (
                  <div key={line.user_id} className="share-modal__row">
                    <div>
                      <div className="share-modal__name">{line.user_display_name}</div>
                      <div className="share-modal__meta">
                        {line.user_email}
                        {line.level === "mixed" ? (
                          <span className="perm-badge perm-limited" title={BULK_TEXT.mixedTitle}>
                            {BULK_TEXT.mixed}
                          </span>
                        ) : (
                          <PermBadge permission={line.level} />
                        )}
                        {` on ${k} of ${n} selected`}
                      </div>
                    </div>
                    <button
                      type="button"
                      className="ghost danger"
                      title={`Revoke from all ${k}${plural(k, " docket", " dockets")} where they have access`}
                      disabled={busyUserId === line.user_id}
                      onClick={() => void across(line.user_id, { kind: "Revoke" }, line.notebookIds)}
                    >
                      {busyUserId === line.user_id ? SHARE_TEXT.working : SHARE_TEXT.revoke}
                    </button>
                  </div>
                );
              })}
            </div>
          )}
        </section>
        <section className="share-modal__section">
          <div className="share-modal__section-title">{SHARE_TEXT.addSomeone}</div>
          <PermissionSelect value={level} onChange={setLevel} />
          <FilterField value={filter} onChange={setFilter} />
          {candidates === null ? (
            <div className="muted">{SHARE_TEXT.loadingPeers}</div>
          ) : candidates.length === 0 ? (
            <div className="muted">{filter.trim() !== "" ? SHARE_TEXT.noMatches : BULK_TEXT.everyoneEverywhere}</div>
          ) : (
            <div className="share-modal__list">
              {candidates.map(({ peer, alreadyOn }) => (
                <div key={peer.id} className="share-modal__row">
                  <div>
                    <div className="share-modal__name">{peer.display_name}</div>
                    <div className="share-modal__meta">
                      {peer.role}
                      {alreadyOn > 0 ? ` · already on ${alreadyOn} of ${n}` : ""}
                    </div>
                  </div>
                  <button
                    type="button"
                    className="primary"
                    title={`Grant ${level} access on all ${n} selected dockets`}
                    disabled={busyUserId === peer.id}
                    onClick={() => void across(peer.id, { kind: "Grant", level }, notebookIds)}
                  >
                    {busyUserId === peer.id ? SHARE_TEXT.sharing : BULK_TEXT.apply}
                  </button>
                </div>
              ))}
            </div>
          )}
        </section>
        <CloseRow onClose={onClose} />
      </div>
    </div>
  );
}
