// The confirmation of every destructive step. It never closes itself: its
// owner drops the request once the action has succeeded, and a failure keeps
// it open with the error and a "Retry".

import { useEffect, useRef, useState } from "react";
import { errorText } from "../../shared/format";

import { useEscapeKey } from "../../shared/useEscapeKey";
import type { ConfirmPart } from "../workspaceState";

export const CONFIRM_TEXT = {
  confirm: "Confirm",
  cancel: "Cancel",
  working: "Working…",
  retry: "Retry",
} as const;

export interface ConfirmModalProps {
  title: string;
  /** Drawn as text, the emphasised runs in bold. */
  message: readonly ConfirmPart[];
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
  onConfirm: () => Promise<void>;
  onCancel: () => void;
}

export function ConfirmModal({
  title,
  message,
  confirmLabel = CONFIRM_TEXT.confirm,
  cancelLabel = CONFIRM_TEXT.cancel,
  destructive = false,
  onConfirm,
  onCancel,
}: ConfirmModalProps) {
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const workingRef = useRef(false);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    // A stray Enter must not delete: a destructive step starts on Cancel.
    (destructive ? cancelRef : confirmRef).current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);

  const confirm = async () => {
    if (workingRef.current) return;
    workingRef.current = true;
    setWorking(true);
    setError(null);
    try {
      await onConfirm();
    } catch (failure) {
      console.error("ConfirmModal action failed:", failure);
      if (mounted.current) setError(errorText(failure, "message"));
    } finally {
      workingRef.current = false;
      if (mounted.current) setWorking(false);
    }
  };

  useEscapeKey(() => {
    if (!workingRef.current) onCancel();
  });

  const label = working ? CONFIRM_TEXT.working : error !== null ? CONFIRM_TEXT.retry : confirmLabel;
  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && !workingRef.current && onCancel()}>
      <div className="modal confirm-modal" role="dialog" aria-modal="true" aria-label={title}>
        <div className="modal-header">{title}</div>
        <div className="confirm-body">
          {message.map((part, index) => (typeof part === "string" ? part : <strong key={index}>{part.strong}</strong>))}
        </div>
        {error !== null && <div className="confirm-error">⚠ {error}</div>}
        <div className="popover-actions">
          <button type="button" ref={cancelRef} className="ghost" disabled={working} onClick={onCancel}>
            {cancelLabel}
          </button>
          <button
            type="button"
            ref={confirmRef}
            className={destructive ? "danger primary-danger" : "primary"}
            disabled={working}
            onClick={() => void confirm()}
          >
            {label}
          </button>
        </div>
      </div>
    </div>
  );
}
