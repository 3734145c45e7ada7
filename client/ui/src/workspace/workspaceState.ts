// Everything the workspace shows, in one reducer. Nothing here is stored
// except the view mode and the theme, which come from the preferences.

import type { ImportErrorsModalProps } from "../screens/importErrors/ImportErrorsModal";
import type { NoteDetail, NotebookSummary, NoteSummary } from "../services/api";
import type { TagLine } from "../services/api/records";
import type { Theme, ViewMode } from "../services/preferences";
import type { ProgressState } from "./dialogs/ProgressModal";
import type { ExportScope } from "./export/exportFormats";

export type SidebarSelection =
  | { kind: "all" }
  | { kind: "templates" }
  | { kind: "notebook"; id: number }
  | { kind: "tag"; id: number };

/**
 * A confirmation's message as data: runs of text, some emphasised. The dialog
 * draws each run as text, so a title or docket name (colleagues' data) never
 * becomes markup.
 */
export type ConfirmPart = string | { strong: string };

/** An emphasised run of a confirmation's message. */
export function strong(text: string | number): ConfirmPart {
  return { strong: String(text) };
}

export interface ConfirmRequest {
  title: string;
  message: readonly ConfirmPart[];
  confirmLabel?: string;
  destructive?: boolean;
  onConfirm: () => Promise<void>;
}

export type NewNoteKind = "note" | "template";

export type ImportErrorsState = Omit<ImportErrorsModalProps, "onClose">;

export interface WorkspaceState {
  notebooks: NotebookSummary[];
  tags: TagLine[];
  templateCount: number;
  selection: SidebarSelection;
  search: string;
  notes: NoteSummary[];
  /** The selection and search the listed notes belong to (null before the first list). */
  listShownFor: { selection: SidebarSelection; search: string } | null;
  allNotes: NoteSummary[];
  selectedNoteId: string | null;
  openNote: NoteDetail | null;
  /** A note opened by a note link: kept open while the list does not hold it. */
  linkedNoteId: string | null;
  /**
   * The note the user has just made in the new-note dialog, to write in: its
   * body takes the focus when it opens. A note the workspace opens by itself
   * (the list's first after a sign-in, a docket chosen or a deletion) never does.
   */
  madeNoteId: string | null;
  viewMode: ViewMode;
  theme: Theme;
  refreshing: boolean;
  lastRefreshStart: number;
  newNote: { kind: NewNoteKind; defaultNotebookId: number | null } | null;
  confirm: ConfirmRequest | null;
  progress: ProgressState | null;
  exportScope: ExportScope | null;
  importShareOpen: boolean;
  importErrors: ImportErrorsState | null;
  adminOpen: boolean;
  settingsOpen: boolean;
  welcomeShown: boolean;
  rosterAnchor: { x: number; y: number } | null;
}

export function initialWorkspaceState(viewMode: ViewMode, theme: Theme, welcomeShown: boolean): WorkspaceState {
  return {
    notebooks: [],
    tags: [],
    templateCount: 0,
    selection: { kind: "all" },
    search: "",
    notes: [],
    listShownFor: null,
    allNotes: [],
    selectedNoteId: null,
    openNote: null,
    linkedNoteId: null,
    madeNoteId: null,
    viewMode,
    theme,
    refreshing: false,
    lastRefreshStart: 0,
    newNote: null,
    confirm: null,
    progress: null,
    exportScope: null,
    importShareOpen: false,
    importErrors: null,
    adminOpen: false,
    settingsOpen: false,
    welcomeShown,
    rosterAnchor: null,
  };
}

export type WorkspaceAction =
  | { type: "libraryLoaded"; notebooks: NotebookSummary[]; tags: TagLine[]; templateCount: number }
  /** The dockets, ahead of the rest of the library. */
  | { type: "notebooksLoaded"; notebooks: NotebookSummary[] }
  | { type: "listLoaded"; notes: NoteSummary[]; shownFor?: { selection: SidebarSelection; search: string } }
  | { type: "allNotesLoaded"; notes: NoteSummary[] }
  | { type: "select"; selection: SidebarSelection }
  | { type: "search"; text: string }
  /** A choice in the list (or by a flow); `made`: the note the user has just made. */
  | { type: "selectNote"; id: string | null; made?: boolean }
  /** A note link: the note opens even when the list does not hold it. */
  | { type: "openLinkedNote"; id: string }
  | { type: "noteOpened"; note: NoteDetail | null }
  | { type: "openNoteSaved"; id: string; title: string; body_md: string; tags: string[]; updated_at: string }
  /** `preview`, when given: the saved body's start, for the card. */
  | { type: "noteUpdatedElsewhere"; note_id: string; title: string; updated_at: string; preview?: string }
  | { type: "viewMode"; mode: ViewMode }
  | { type: "theme"; theme: Theme }
  | { type: "refreshing"; refreshing: boolean; startedAt?: number }
  | { type: "patch"; patch: WorkspacePatch };

/** The dialogs' part of the state, set as it is. */
export type WorkspacePatch = Partial<Pick<WorkspaceState, DialogKey>>;

type DialogKey =
  | "newNote"
  | "confirm"
  | "progress"
  | "exportScope"
  | "importShareOpen"
  | "importErrors"
  | "adminOpen"
  | "settingsOpen"
  | "welcomeShown"
  | "rosterAnchor";

export function workspaceReducer(state: WorkspaceState, action: WorkspaceAction): WorkspaceState {
  switch (action.type) {
    case "notebooksLoaded":
      return { ...state, notebooks: action.notebooks };
    case "libraryLoaded":
      return { ...state, notebooks: action.notebooks, tags: action.tags, templateCount: action.templateCount };
    case "listLoaded":
      return fixSelection({ ...state, notes: action.notes, listShownFor: action.shownFor ?? state.listShownFor });
    case "allNotesLoaded":
      return { ...state, allNotes: action.notes };
    case "select":
      return { ...state, selection: action.selection, linkedNoteId: null, madeNoteId: null };
    case "search":
      return { ...state, search: action.text, linkedNoteId: null, madeNoteId: null };
    case "selectNote":
      return {
        ...state,
        selectedNoteId: action.id,
        linkedNoteId: null,
        madeNoteId: action.made === true ? action.id : null,
        openNote: action.id === null ? null : state.openNote,
      };
    case "openLinkedNote":
      return { ...state, selectedNoteId: action.id, linkedNoteId: action.id, madeNoteId: null };
    case "noteOpened":
      return { ...state, openNote: action.note };
    case "openNoteSaved": {
      // The save names its note: a save that lands after another note was opened changes nothing on screen.
      if (state.openNote === null || state.openNote.id !== action.id) return state;
      const { title, body_md, tags, updated_at } = action;
      return { ...state, openNote: { ...state.openNote, title, body_md, tags, updated_at } };
    }
    case "noteUpdatedElsewhere": {
      if (!state.notes.some((note) => note.id === action.note_id)) return state;
      const notes = state.notes.map((note) =>
        note.id === action.note_id
          ? {
              ...note,
              title: action.title !== "" ? action.title : note.title,
              updated_at: action.updated_at,
              preview: action.preview ?? note.preview,
            }
          : note,
      );
      return { ...state, notes };
    }
    case "viewMode":
      return { ...state, viewMode: action.mode };
    case "theme":
      return { ...state, theme: action.theme };
    case "refreshing":
      return {
        ...state,
        refreshing: action.refreshing,
        lastRefreshStart: action.startedAt ?? state.lastRefreshStart,
      };
    case "patch":
      return { ...state, ...action.patch };
  }
}

/** After a list load: keep the selected note when listed, else the first entry; an empty list closes the note. */
function fixSelection(state: WorkspaceState): WorkspaceState {
  const { notes, selectedNoteId, linkedNoteId } = state;
  if (linkedNoteId !== null && selectedNoteId === linkedNoteId) return state;
  if (notes.length === 0) return { ...state, selectedNoteId: null, openNote: null };
  if (selectedNoteId !== null && notes.some((note) => note.id === selectedNoteId)) return state;
  return { ...state, selectedNoteId: notes[0]!.id };
}

export function noteFilter(state: Pick<WorkspaceState, "selection" | "search">) {
  const { selection } = state;
  const search = state.search.trim();
  return {
    notebook_id: selection.kind === "notebook" ? selection.id : null,
    tag_id: selection.kind === "tag" ? selection.id : null,
    search: search !== "" ? search : null,
    templates_only: selection.kind === "templates" ? true : null,
  };
}

export function listHeading(state: Pick<WorkspaceState, "selection" | "search" | "notebooks" | "tags">): string {
  const search = state.search.trim();
  if (search !== "") return `Search: "${search}"`;
  const { selection } = state;
  switch (selection.kind) {
    case "notebook":
      return state.notebooks.find((notebook) => notebook.id === selection.id)?.name ?? "Notebook";
    case "tag":
      return "#" + (state.tags.find((tag) => tag.id === selection.id)?.name ?? "tag");
    case "templates":
      return "Templates";
    case "all":
      return "All notes";
  }
}
