// Asked before an ENEX import: whom to give access to the dockets it creates.
// This dialog offers only the import without sharing; the sharing dialogs
// replace it with the peer list under the same inputs.

import type { NotebookGrant } from "../../services/rest/wire";

export interface ImportShareChoice {
  user_ids: string[];
  permission: NotebookGrant;
}

export const IMPORT_SHARE_TEXT = {
  header: "Share imported dockets",
  cancel: "Cancel import",
  skip: "Skip — import only",
} as const;

export interface ImportShareModalProps {
  /** null: import without sharing. */
  onSubmit: (choice: ImportShareChoice | null) => void;
  onCancel: () => void;
}

export function ImportShareModal({ onSubmit, onCancel }: ImportShareModalProps) {
  return (
    <div className="modal-backdrop" onClick={onCancel}>
      <div className="modal" role="dialog" aria-label={IMPORT_SHARE_TEXT.header} onClick={(event) => event.stopPropagation()}>
        <div className="modal-header">{IMPORT_SHARE_TEXT.header}</div>
        <div className="popover-actions">
          <button type="button" className="ghost" onClick={onCancel}>
            {IMPORT_SHARE_TEXT.cancel}
          </button>
          <button type="button" className="primary" onClick={() => onSubmit(null)}>
            {IMPORT_SHARE_TEXT.skip}
          </button>
        </div>
      </div>
    </div>
  );
}
