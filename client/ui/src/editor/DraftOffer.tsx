// A draft of the open note kept on this computer from an earlier session:
// the user restores it into the editor or lets it go. When the note was
// saved again after the draft's edits began (a colleague, or the user on
// another computer), the draft is never put over that version: the offer
// says so, and restoring keeps the draft as a conflicting copy beside it.

import type { Draft } from "./drafts";

export const DRAFT_OFFER_TEXT = {
  restore: "Restore unsaved changes from ",
  discard: "Discard",
  changed: "This note was changed",
  changedBy: " by ",
  changedAt: " at ",
  afterYours: " after your unsaved changes from ",
  restoreAsCopy: "Restore them as a conflicting copy",
} as const;

export function keptAtText(keptAt: number): string {
  return new Date(keptAt).toLocaleString();
}

/** The version saved on the server after the draft's edits began. */
export interface NewerVersion {
  /** Who saved it, when known. */
  by: string | null;
  at: Date;
}

/** "This note was changed by <name> at <time> after your unsaved changes from <time>." */
export function newerVersionText(newer: NewerVersion, keptAt: number): string {
  const by = newer.by ? `${DRAFT_OFFER_TEXT.changedBy}${newer.by}` : "";
  return `${DRAFT_OFFER_TEXT.changed}${by}${DRAFT_OFFER_TEXT.changedAt}${newer.at.toLocaleString()}${DRAFT_OFFER_TEXT.afterYours}${keptAtText(keptAt)}.`;
}

export interface DraftOfferProps {
  draft: Draft;
  /** Set when the note changed after the draft's edits began. */
  newer: NewerVersion | null;
  onRestore: () => void;
  onDiscard: () => void;
}

export function DraftOffer({ draft, newer, onRestore, onDiscard }: DraftOfferProps) {
  return (
    <div className={newer ? "editor-draft-offer is-stale" : "editor-draft-offer"} role="status">
      {newer ? (
        <>
          <span className="editor-draft-offer__text">{newerVersionText(newer, draft.keptAt)}</span>
          <button type="button" className="primary" onClick={onRestore}>
            {DRAFT_OFFER_TEXT.restoreAsCopy}
          </button>
        </>
      ) : (
        <button type="button" className="primary" onClick={onRestore}>
          {DRAFT_OFFER_TEXT.restore}
          {keptAtText(draft.keptAt)}
        </button>
      )}
      <button type="button" className="ghost" onClick={onDiscard}>
        {DRAFT_OFFER_TEXT.discard}
      </button>
    </div>
  );
}
