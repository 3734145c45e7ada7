// A draft of the open note kept on this computer from an earlier session:
// the user restores it into the editor or lets it go.

import type { Draft } from "./drafts";

export const DRAFT_OFFER_TEXT = {
  restore: "Restore unsaved changes from ",
  discard: "Discard",
} as const;

export function keptAtText(keptAt: number): string {
  return new Date(keptAt).toLocaleString();
}

export interface DraftOfferProps {
  draft: Draft;
  onRestore: () => void;
  onDiscard: () => void;
}

export function DraftOffer({ draft, onRestore, onDiscard }: DraftOfferProps) {
  return (
    <div className="editor-draft-offer" role="status">
      <button type="button" className="primary" onClick={onRestore}>
        {DRAFT_OFFER_TEXT.restore}
        {keptAtText(draft.keptAt)}
      </button>
      <button type="button" className="ghost" onClick={onDiscard}>
        {DRAFT_OFFER_TEXT.discard}
      </button>
    </div>
  );
}
