// Sharing one note: who has it, and colleagues to give it to. A note is
// always shared with write access.

import { useState } from "react";

import { useServices } from "../../screens/services";
import { describeFailure } from "../../services/logger";
import type { NoteAclEntry, Peer } from "../../services/rest/wire";
import {
  backdropClose,
  CandidateList,
  ErrorLine,
  failureMessage,
  FilterField,
  GrantLines,
  SHARE_TEXT,
  useShareLoad,
  type GrantLine,
} from "./sharingParts";

export const SHARE_NOTE_TEXT = {
  untitled: "Untitled",
  hint: "People you share with get write access and a notification in their chat with a link to the note.",
  noGrants: "Only the note’s author + people with docket-level access can see this note right now.",
} as const;

export function shareNoteHeader(title: string): string {
  return `Share “${title || SHARE_NOTE_TEXT.untitled}”`;
}

export interface ShareNoteModalProps {
  noteId: string;
  noteTitle: string;
  onClose: () => void;
}

export function ShareNoteModal({ noteId, noteTitle, onClose }: ShareNoteModalProps) {
  const { api, logger } = useServices();
  const [filter, setFilter] = useState("");
  const [busyUserId, setBusyUserId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { peers, grants, reload } = useShareLoad<NoteAclEntry>(
    noteId,
    () => {
      setError(null);
      return api.listPeers();
    },
    () => api.listNoteAcl(noteId),
    (failure) => {
      logger.error("ShareNoteModal.refresh", "load failed", { noteId, error: describeFailure(failure) });
      setError(failureMessage(failure));
    },
  );

  const candidates = peers === null || grants === null ? null : peers.filter((peer) => !grants.some((grant) => grant.user_id === peer.id));

  async function act(userId: string, step: "grant" | "revoke", work: () => Promise<unknown>) {
    setBusyUserId(userId);
    setError(null);
    try {
      await work();
      await reload();
    } catch (failure) {
      logger.error(`ShareNoteModal.${step}`, "failed", { noteId, userId, error: describeFailure(failure) });
      setError(failureMessage(failure));
    } finally {
      setBusyUserId(null);
    }
  }

  const header = shareNoteHeader(noteTitle);
  return (
    <div className="modal-backdrop" onClick={backdropClose(onClose)}>
      <div className="modal share-modal" role="dialog" aria-modal="true" aria-label={header}>
        <div className="modal-header">{header}</div>
        <div className="share-modal__hint">{SHARE_NOTE_TEXT.hint}</div>
        <ErrorLine error={error} />
        <GrantLines
          grants={grants as GrantLine[] | null}
          emptyText={SHARE_NOTE_TEXT.noGrants}
          busyUserId={busyUserId}
          onRevoke={(grant) => void act(grant.user_id, "revoke", () => api.revokeNoteAcl(noteId, grant.user_id))}
        />
        <section className="share-modal__section">
          <div className="share-modal__section-title">{SHARE_TEXT.addSomeone}</div>
          <FilterField value={filter} onChange={setFilter} />
          <CandidateList
            peers={candidates}
            filter={filter}
            emptyText={SHARE_TEXT.everyoneHasAccess}
            busyUserId={busyUserId}
            actionLabel={SHARE_TEXT.share}
            onAct={(peer: Peer) => void act(peer.id, "grant", () => api.grantNoteAcl(noteId, peer.id, "write"))}
          />
        </section>
        <div className="popover-actions">
          <button type="button" className="ghost" onClick={onClose}>
            {SHARE_TEXT.close}
          </button>
        </div>
      </div>
    </div>
  );
}
