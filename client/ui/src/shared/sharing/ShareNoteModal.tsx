// Sharing one note: who has it, and colleagues to give it to. A note is
// always shared with write access.

import type { Peer } from "../../services/rest/wire";
import { AddSomeone, ErrorLine, GrantLines, SHARE_TEXT, useGrantDialog } from "./sharingParts";
import { Dialog } from "../Dialog";
import { useEscapeKey } from "../useEscapeKey";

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
  const { grants, candidates, busyUserId, error, grant, revoke } = useGrantDialog("ShareNoteModal", { kind: "note", noteId });

  useEscapeKey(onClose);

  const header = shareNoteHeader(noteTitle);
  return (
    <Dialog label={header} className="share-modal" onClose={onClose} closeLabel={SHARE_TEXT.close}>
      <div className="share-modal__hint">{SHARE_NOTE_TEXT.hint}</div>
      <ErrorLine error={error} />
      <GrantLines
        grants={grants}
        emptyText={SHARE_NOTE_TEXT.noGrants}
        busyUserId={busyUserId}
        onRevoke={(line) => void revoke(line.user_id)}
      />
      <AddSomeone candidates={candidates} busyUserId={busyUserId} onShare={(peer: Peer) => void grant(peer.id)} />
    </Dialog>
  );
}
