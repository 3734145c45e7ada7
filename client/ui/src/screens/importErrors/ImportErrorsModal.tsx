// The warnings an ENEX import left behind, grouped by the phase that raised
// them, each copyable as text.

import { useEffect, useMemo, useRef, useState } from "react";

import type { EnexErrorDetail } from "../../services/api";
import { useServices } from "../../shared/services";
import {
  chipText,
  chipTitle,
  copyAllLabel,
  copyAllText,
  copyLine,
  COPIED_MS,
  ERRORS_TEXT,
  groupWarnings,
  headerText,
  rowKey,
  summaryText,
} from "./warningGroups";

export interface ImportErrorsModalProps {
  errors: EnexErrorDetail[];
  notesImported: number;
  attachmentsImported: number;
  sourceFile?: string | null;
  onClose: () => void;
}

export function ImportErrorsModal({ errors, notesImported, attachmentsImported, sourceFile, onClose }: ImportErrorsModalProps) {
  const { logger } = useServices();
  const groups = useMemo(() => groupWarnings(errors), [errors]);
  const [allCopied, setAllCopied] = useState(false);
  const [copiedRow, setCopiedRow] = useState<number | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (fn: () => void) => timers.current.push(setTimeout(fn, COPIED_MS));

  async function copyRow(key: number, text: string) {
    try {
      await navigator.clipboard.writeText(text);
    } catch (failure) {
      logger.warn("ImportErrorsModal.copyRow", "clipboard failed", failure);
      return;
    }
    setCopiedRow(key);
    // Clears only its own label: a row copied since keeps "Copied!".
    later(() => setCopiedRow((current) => (current === key ? null : current)));
  }

  async function copyAll() {
    try {
      await navigator.clipboard.writeText(copyAllText(errors));
    } catch (failure) {
      logger.warn("ImportErrorsModal.copyAll", "clipboard failed", failure);
      return;
    }
    setAllCopied(true);
    later(() => setAllCopied(false));
  }

  return (
    <div className="modal-backdrop" style={{ pointerEvents: "auto" }} onClick={onClose}>
      <div
        className="modal import-errors-modal"
        role="dialog"
        aria-label={headerText(errors.length)}
        style={{ width: "90vw", maxWidth: 720 }}
        onClick={(event) => event.stopPropagation()}
      >
        <div className="modal-header">{headerText(errors.length)}</div>
        <p className="muted">{summaryText(notesImported, attachmentsImported, sourceFile, errors.length)}</p>
        <div className="import-errors-modal__chips">
          {groups.map((group) => (
            <span key={group.phase} className="import-errors-modal__chip" title={chipTitle(group)}>
              {chipText(group)}
            </span>
          ))}
        </div>
        <div style={{ maxHeight: "50vh", overflowY: "auto" }}>
          <table className="import-errors-modal__table">
            <thead style={{ position: "sticky", top: 0 }}>
              <tr>
                {ERRORS_TEXT.columns.map((column, index) => (
                  <th key={index}>{column}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {groups.flatMap((group, groupIndex) =>
                group.items.map((item, itemIndex) => {
                  const key = rowKey(groupIndex, itemIndex);
                  return (
                    <tr key={key}>
                      <td
                        title={item.title}
                        style={{ maxWidth: 240, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
                      >
                        {item.title || ERRORS_TEXT.untitled}
                      </td>
                      <td style={{ fontFamily: "var(--font-mono, monospace)", wordBreak: "break-all" }}>{item.message}</td>
                      <td>
                        <button
                          type="button"
                          title={ERRORS_TEXT.copyRowTitle}
                          onClick={() => void copyRow(key, copyLine(group.phase, item))}
                        >
                          {copiedRow === key ? ERRORS_TEXT.copied : ERRORS_TEXT.copy}
                        </button>
                      </td>
                    </tr>
                  );
                }),
              )}
            </tbody>
          </table>
        </div>
        <div className="popover-actions">
          <button type="button" className="ghost" disabled={errors.length === 0} onClick={() => void copyAll()}>
            {allCopied ? ERRORS_TEXT.copied : copyAllLabel(errors.length)}
          </button>
          <button type="button" className="primary" onClick={onClose}>
            {ERRORS_TEXT.close}
          </button>
        </div>
      </div>
    </div>
  );
}
