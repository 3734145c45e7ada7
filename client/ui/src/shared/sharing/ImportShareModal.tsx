// Asked before an ENEX import: whom to give access to every docket the import
// creates, and at what level. The dialog grants nothing itself; its caller
// applies the choice once the import has created the dockets.

import { useEffect, useState } from "react";

import { useServices } from "../services";
import { describeFailure } from "../../services/logger";
import type { NotebookGrant, Peer } from "../../services/rest/wire";
import { DEFAULT_LEVEL, ErrorLine, FilterField, peerMatches, PermissionSelect, SHARE_TEXT, useSharingPorts } from "./sharingParts";
import { loadPeers } from "./sharingFlows";
import { errorText, plural } from "../format";
import { useEscapeKey } from "../useEscapeKey";
import { Dialog } from "../Dialog";

export interface ImportShareChoice {
  user_ids: string[];
  permission: NotebookGrant;
}

export const IMPORT_SHARE_TEXT = {
  header: "Share imported dockets",
  hintBefore: "Optional: pick clinic users to give access to",
  hintBold: "every docket",
  hintAfter:
    " created by this import. Useful when sharing a whole patient batch with a nurse or collaborating doctor in one step. You can adjust per-docket ACLs afterwards.",
  selectAll: "Select all",
  clear: "Clear",
  noUsers: "No clinic users available.",
  cancel: "Cancel import",
  skip: "Skip — import only",
  continue: "Continue",
  continueTitle: "Pick at least one user, or click Skip",
} as const;

export function continueText(count: number): { label: string; title: string } {
  if (count === 0) return { label: IMPORT_SHARE_TEXT.continue, title: IMPORT_SHARE_TEXT.continueTitle };
  return { label: `${IMPORT_SHARE_TEXT.continue} (${count})`, title: `Import and share with ${count}${plural(count, " user", " users")}` };
}

export interface ImportShareModalProps {
  /** null: import without sharing. */
  onSubmit: (choice: ImportShareChoice | null) => void;
  onCancel: () => void;
}

export function ImportShareModal({ onSubmit, onCancel }: ImportShareModalProps) {
  const { logger } = useServices();
  const ports = useSharingPorts();
  const [peers, setPeers] = useState<Peer[] | null>(null);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  useEscapeKey(onCancel);
  const [filter, setFilter] = useState("");
  const [level, setLevel] = useState<NotebookGrant>(DEFAULT_LEVEL);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    loadPeers(ports).then(
      (list) => {
        if (live) setPeers(list);
      },
      (failure: unknown) => {
        logger.error("ImportShareModal.listPeers", "load failed", describeFailure(failure));
        if (live) setError(errorText(failure, "message"));
      },
    );
    return () => {
      live = false;
    };
  }, [ports, logger]);

  const shown = (peers ?? []).filter((peer) => peerMatches(peer, filter));
  const toggle = (id: string) =>
    setChosen((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  // In the order the peers are listed, so the grants run in a stable order.
  const chosenIds = (peers ?? []).map((peer) => peer.id).filter((id) => chosen.has(id));
  const proceed = continueText(chosenIds.length);
  const actions = (
    <>
      <button type="button" className="ghost" onClick={() => onSubmit(null)}>
        {IMPORT_SHARE_TEXT.skip}
      </button>
      <button
        type="button"
        className="primary"
        disabled={chosenIds.length === 0}
        title={proceed.title}
        onClick={() => onSubmit({ user_ids: chosenIds, permission: level })}
      >
        {proceed.label}
      </button>
    </>
  );

  return (
    <Dialog label={IMPORT_SHARE_TEXT.header} className="share-modal" onClose={onCancel} closeLabel={IMPORT_SHARE_TEXT.cancel} actions={actions}>
      <div className="share-modal__hint">
        {IMPORT_SHARE_TEXT.hintBefore} <strong>{IMPORT_SHARE_TEXT.hintBold}</strong>
        {IMPORT_SHARE_TEXT.hintAfter}
      </div>
      <ErrorLine error={error} />
      <section className="share-modal__section">
        <PermissionSelect value={level} onChange={setLevel} />
        <div className="share-modal__row">
          <FilterField value={filter} onChange={setFilter} />
          <button
            type="button"
            className="ghost"
            disabled={shown.length === 0}
            onClick={() => setChosen((current) => new Set([...current, ...shown.map((peer) => peer.id)]))}
          >
            {IMPORT_SHARE_TEXT.selectAll}
          </button>
          <button type="button" className="ghost" disabled={chosen.size === 0} onClick={() => setChosen(new Set())}>
            {IMPORT_SHARE_TEXT.clear}
          </button>
        </div>
        {peers === null ? (
          error === null && <div className="muted">{SHARE_TEXT.loadingPeers}</div>
        ) : shown.length === 0 ? (
          <div className="muted">{filter.trim() !== "" ? SHARE_TEXT.noMatches : IMPORT_SHARE_TEXT.noUsers}</div>
        ) : (
          <div className="share-modal__list">
            {shown.map((peer) => (
              <label key={peer.id} className="share-modal__row">
                <input type="checkbox" checked={chosen.has(peer.id)} onChange={() => toggle(peer.id)} />
                <span className="share-modal__name">{peer.display_name}</span>
                <span className="share-modal__meta">{peer.role}</span>
              </label>
            ))}
          </div>
        )}
      </section>
    </Dialog>
  );
}
