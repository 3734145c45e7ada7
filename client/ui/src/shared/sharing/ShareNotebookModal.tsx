// Sharing one docket, or managing who has it: grants at a chosen level, and
// revokes after a confirmation.

import { useState } from "react";

import type { NotebookGrant, Peer } from "../../services/rest/wire";
import {
  AddSomeone,
  CloseRow,
  DEFAULT_LEVEL,
  ErrorLine,
  GrantLines,
  PermissionSelect,
  SHARE_TEXT,
  useGrantDialog,
  type GrantLine,
} from "./sharingParts";
import { backdropClose } from "../Dialog";
import { useEscapeKey } from "../../shared/useEscapeKey";

export type ShareNotebookVariant = "share" | "manage";

export const SHARE_NOTEBOOK_TEXT = {
  shareHeader: "Share docket · ",
  manageHeader: "Manage access · ",
  shareHint: "People you share with get a chat notification linking them to this docket. Pick the level of access below.",
  manageHint: "Adjust who has access to this docket and at what level. Removing someone revokes their access immediately.",
  noGrants: "Only the docket’s owner has access right now.",
  revokeTitle: "Revoke access?",
  revokeBefore: "Remove ",
  revokeMiddle: " from docket ",
  revokeAfter:
    "? They will lose access immediately and any notes shared with them via this docket will no longer be visible (per-note ACL is unaffected).",
} as const;

export interface ShareNotebookModalProps {
  notebookId: number;
  notebookName: string;
  variant: ShareNotebookVariant;
  onClose: () => void;
}

export function ShareNotebookModal({ notebookId, notebookName, variant, onClose }: ShareNotebookModalProps) {
  const [level, setLevel] = useState<NotebookGrant>(DEFAULT_LEVEL);
  const [confirming, setConfirming] = useState<GrantLine | null>(null);
  const { grants, candidates, busyUserId, error, grant, revoke } = useGrantDialog("ShareNotebookModal", { kind: "docket", notebookId });

  useEscapeKey(onClose);
  useEscapeKey(() => setConfirming(null), confirming !== null);

  const header = (variant === "manage" ? SHARE_NOTEBOOK_TEXT.manageHeader : SHARE_NOTEBOOK_TEXT.shareHeader) + notebookName;
  return (
    <>
      <div className="modal-backdrop" onClick={backdropClose(onClose)}>
        <div className="modal share-modal" role="dialog" aria-modal="true" aria-label={header}>
          <div className="modal-header">{header}</div>
          <div className="share-modal__hint">{variant === "manage" ? SHARE_NOTEBOOK_TEXT.manageHint : SHARE_NOTEBOOK_TEXT.shareHint}</div>
          <ErrorLine error={error} />
          <GrantLines grants={grants} emptyText={SHARE_NOTEBOOK_TEXT.noGrants} busyUserId={busyUserId} onRevoke={setConfirming} />
          <AddSomeone candidates={candidates} busyUserId={busyUserId} onShare={(peer: Peer) => void grant(peer.id, level)}>
            <PermissionSelect value={level} onChange={setLevel} />
          </AddSomeone>
          <CloseRow onClose={onClose} />
        </div>
      </div>
      {confirming !== null && (
        <div className="modal-backdrop" onClick={backdropClose(() => setConfirming(null))}>
          <div className="modal confirm-modal" role="dialog" aria-modal="true" aria-label={SHARE_NOTEBOOK_TEXT.revokeTitle}>
            <div className="modal-header">{SHARE_NOTEBOOK_TEXT.revokeTitle}</div>
            <div className="confirm-body">
              {SHARE_NOTEBOOK_TEXT.revokeBefore}
              <strong>{confirming.user_display_name}</strong>
              {SHARE_NOTEBOOK_TEXT.revokeMiddle}
              <strong>{notebookName}</strong>
              {SHARE_NOTEBOOK_TEXT.revokeAfter}
            </div>
            <div className="popover-actions">
              <button type="button" className="ghost" onClick={() => setConfirming(null)}>
                {SHARE_TEXT.cancel}
              </button>
              <RevokeButton
                onClick={() => {
                  const line = confirming;
                  setConfirming(null);
                  void revoke(line.user_id);
                }}
              />
            </div>
          </div>
        </div>
      )}
    </>
  );
}

/** The confirmation's destructive button, focused so Enter confirms and Tab reaches Cancel. */
function RevokeButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="danger primary-danger" autoFocus onClick={onClick}>
      {SHARE_TEXT.revoke}
    </button>
  );
}
