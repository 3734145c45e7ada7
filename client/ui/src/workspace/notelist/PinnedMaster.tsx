// The open docket's patient master, stuck under the list header while the
// visit notes scroll, or the offer to create it when the docket has none.

import { useRef, useState } from "react";

import type { NoteSummary } from "../../services/api";
import { formatRelativeTime } from "../../services/time/serverTime";
import { UNTITLED } from "./NoteEntry";

export const MASTER_TEXT = {
  title: "Patient master — always visible while you scroll the visit history",
  label: "Patient master",
  ctaTitle: "Create patient master",
  ctaBusy: "Creating master…",
  ctaText: "Starter template with patient details + visit history",
} as const;

export function PinnedMaster({ note, active, onSelect }: { note: NoteSummary; active: boolean; onSelect: (id: string) => void }) {
  return (
    <div
      className={active ? "pinned-master active" : "pinned-master"}
      title={MASTER_TEXT.title}
      tabIndex={0}
      onClick={() => onSelect(note.id)}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onSelect(note.id);
        }
      }}
    >
      <span className="pin-glyph">★</span>
      <div className="pin-body">
        <div className="pin-title">{note.title || UNTITLED}</div>
        <div className="pin-meta">
          {MASTER_TEXT.label} · {formatRelativeTime(note.updated_at)}
        </div>
      </div>
    </div>
  );
}

export function MasterCta({ onGenerate }: { onGenerate: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  // A second press before the busy state is drawn must not start a second master.
  const running = useRef(false);
  const press = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await onGenerate();
    } catch {
      // The main view reports its own failure; the button only leaves its busy state.
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return (
    <button type="button" className="pinned-master-cta" title={busy ? MASTER_TEXT.ctaBusy : MASTER_TEXT.ctaTitle} disabled={busy} onClick={() => void press()}>
      <span className="pin-glyph">＋</span> <span className="pin-cta-text">{MASTER_TEXT.ctaText}</span>
    </button>
  );
}
