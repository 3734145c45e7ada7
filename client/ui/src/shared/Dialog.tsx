// A modal dialog's frame: the backdrop, the labelled box with its header, and
// the last row, whose first button leaves; a press on the backdrop leaves too.

import type { KeyboardEventHandler, ReactNode } from "react";

/** A backdrop click closes the dialog (not a click inside it). */
export function backdropClose(close: () => void) {
  return (event: { target: EventTarget; currentTarget: EventTarget }) => {
    if (event.target === event.currentTarget) close();
  };
}

export interface DialogProps {
  /** The header, and the dialog's name for assistive technology. */
  label: string;
  /** The box's class beside "modal". */
  className: string;
  onClose: () => void;
  /** The leaving button's text. */
  closeLabel: string;
  /** Buttons after the leaving one. */
  actions?: ReactNode;
  onKeyDown?: KeyboardEventHandler<HTMLDivElement>;
  children: ReactNode;
}

export function Dialog({ label, className, onClose, closeLabel, actions, onKeyDown, children }: DialogProps) {
  return (
    <div className="modal-backdrop" onClick={backdropClose(onClose)}>
      <div className={`modal ${className}`} role="dialog" aria-modal="true" aria-label={label} onKeyDown={onKeyDown}>
        <div className="modal-header">{label}</div>
        {children}
        <div className="popover-actions">
          <button type="button" className="ghost" onClick={onClose}>
            {closeLabel}
          </button>
          {actions}
        </div>
      </div>
    </div>
  );
}
