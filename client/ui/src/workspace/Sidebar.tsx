// Placeholder until the sidebar arrives ([W2] replaces it): the empty region with the real props.

import type { NotebookSummary } from "../services/api";
import type { TagLine } from "../services/api/records";
import type { SidebarSelection } from "./workspaceState";

export interface SidebarProps {
  notebooks: NotebookSummary[];
  tags: TagLine[];
  selection: SidebarSelection;
  templateCount: number;
  onSelect: (selection: SidebarSelection) => void;
  /** Fails with the reason when the docket cannot be created. */
  onCreateNotebook: (name: string) => Promise<void>;
  onDeleteNotebook: (id: number) => void;
  onDeleteNotebooks: (ids: number[]) => void;
  onExportNotebook: (id: number) => void;
  onLibraryChanged: () => Promise<void>;
}

export function Sidebar(_props: SidebarProps) {
  return <aside className="sidebar" aria-label="Dockets and tags" />;
}
