// Sharing one note: who has it, and colleagues to give it to. A note is
// always shared with write access.

import { useState } from "react";

import { useServices } from "../../shared/services";
import type { NoteAclEntry, Peer } from "../../services/rest/wire";
import { backdropClose, CandidateList, CloseRow, ErrorLine, FilterField, GrantLines, SHARE_TEXT, useGrantDialog } from "./sharingParts";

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
  const { api } = useServices();
  const [filter, setFilter] = useState("");
  const { grants, candidates, busyUserId, error, act } = useGrantDialog<NoteAclEntry>(
    "ShareNoteModal",
    { key: noteId, ids: { noteId } },
    () => api.listNoteAcl(noteId),
  );

  const header = shareNoteHeader(noteTitle);
  return (
    <div className="modal-backdrop" onClick={backdropClose(onClose)}>
      <div className="modal share-modal" role="dialog" aria-modal="true" aria-label={header}>
        <div className="modal-header">{header}</div>
        <div className="share-modal__hint">{SHARE_NOTE_TEXT.hint}</div>
        <ErrorLine error={error} />
        <GrantLines
          grants={grants}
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
        <CloseRow onClose={onClose} />
      </div>
    </div>
  );
}
