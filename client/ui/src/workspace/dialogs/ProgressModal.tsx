// The progress of a long step (the ENEX bulk import and the sharing after
// it). Only its owner closes it, by dropping the state.

export interface ProgressState {
  title: string;
  /** Free text, except the keys "linking" and "cancelling". */
  stage: string;
  current: number;
  total: number;
}

export const PROGRESS_TEXT = {
  linking: "Linking patient masters",
  cancelling: "Cancelling…",
  working: "Working…",
  cancel: "Cancel",
} as const;

export interface ProgressModalProps {
  state: ProgressState;
  onCancel?: () => void;
}

export function progressPercent(current: number, total: number): number {
  if (total === 0) return 0;
  return Math.round(Math.min(100, (current / total) * 100));
}

export function stageText(stage: string): string {
  if (stage === "linking") return PROGRESS_TEXT.linking;
  if (stage === "cancelling") return PROGRESS_TEXT.cancelling;
  return stage;
}

/** "3 / 2  ·  100%": two blanks on each side of the dot. */
export function countText(current: number, total: number): string {
  if (total <= 0) return PROGRESS_TEXT.working;
  return `${current.toLocaleString()} / ${total.toLocaleString()}  ·  ${progressPercent(current, total)}%`;
}

export function ProgressModal({ state, onCancel }: ProgressModalProps) {
  const { title, stage, current, total } = state;
  const determinate = total > 0;
  const cancelling = stage === "cancelling";
  return (
    <div className="modal-backdrop">
      <div className="modal progress-modal" role="dialog" aria-modal="true" aria-label={title}>
        <div className="modal-header">{title}</div>
        <div className="progress-stage">{stageText(stage)}</div>
        <div className="progress-track">
          <div
            className={determinate ? "progress-fill" : "progress-fill indeterminate"}
            role="progressbar"
            aria-valuenow={determinate ? progressPercent(current, total) : undefined}
            style={{ width: determinate ? `${progressPercent(current, total)}%` : "100%" }}
          />
        </div>
        <div className="progress-count">{countText(current, total)}</div>
        {onCancel && (
          <button type="button" className="ghost progress-cancel" disabled={cancelling} onClick={onCancel}>
            {cancelling ? PROGRESS_TEXT.cancelling : PROGRESS_TEXT.cancel}
          </button>
        )}
      </div>
    </div>
  );
}
