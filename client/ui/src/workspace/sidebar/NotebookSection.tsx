// The Dockets heading with its collapse toggle and mode buttons, the
// new-docket form, the "No dockets match" line and the docket lines.

import type { ReactNode } from "react";

import { SectionToggle } from "./SectionToggle";

export interface NotebookSectionProps {
  collapsed: boolean;
  onToggleCollapsed: () => void;
  manage: boolean;
  /** The chosen dockets that are on screen. */
  chosenCount: number;
  allChosen: boolean;
  anyVisible: boolean;
  onEnterManage: () => void;
  onToggleNewForm: () => void;
  onChooseAll: () => void;
  onManageAccess: () => void;
  onDeleteChosen: () => void;
  onExitManage: () => void;
  /** The filter as typed, for the "No dockets match" line; null when something matches or the filter is empty. */
  noMatch: string | null;
  form: ReactNode;
  rows: ReactNode;
}

export function NotebookSection(props: NotebookSectionProps) {
  const { collapsed, manage, chosenCount } = props;
  const n = chosenCount === 0 ? "" : String(chosenCount);
  return (
    <>
      <div className="section-title">
        <SectionToggle collapsed={collapsed} noun="dockets" onToggle={props.onToggleCollapsed} />
        <span className="section-label" onClick={props.onToggleCollapsed}>
          Dockets
        </span>
        <span className="section-actions">
          {manage ? (
            <>
              <button
                type="button"
                title={props.allChosen ? "Clear selection" : "Select all visible dockets"}
                disabled={!props.anyVisible}
                onClick={props.onChooseAll}
              >
                ☑ All
              </button>
              <button
                type="button"
                className="needs-choice"
                title={`Manage access for ${chosenCount} selected docket(s)`}
                disabled={chosenCount === 0}
                onClick={props.onManageAccess}
              >
                {`🔑 ${n}`}
              </button>
              <button
                type="button"
                className="needs-choice"
                title={`Delete ${chosenCount} selected docket(s)`}
                disabled={chosenCount === 0}
                onClick={props.onDeleteChosen}
              >
                {`🗑 ${n}`}
              </button>
              <button type="button" title="Exit manage mode" aria-label="Exit manage mode" onClick={props.onExitManage}>
                ✕
              </button>
            </>
          ) : (
            <>
              <button
                type="button"
                title="Manage dockets (select for bulk delete / manage access)"
                aria-label="Manage dockets"
                onClick={props.onEnterManage}
              >
                ☑
              </button>
              <button type="button" title="New docket" aria-label="New docket" onClick={props.onToggleNewForm}>
                +
              </button>
            </>
          )}
        </span>
      </div>
      {!collapsed && props.form}
      {!collapsed && props.noMatch !== null && <div className="sidebar-empty">{`No dockets match "${props.noMatch}"`}</div>}
      {!collapsed && props.rows}
    </>
  );
}
