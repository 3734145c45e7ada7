// The workspace a signed-in user sees: top bar, sidebar, note list, editor and
// the overlays. It owns the workspace state and binds the flows to the facade,
// the toast slot and the confirmation.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { readWelcomePromptShown } from "../shared/notifications";
import { useRealtimeCommands } from "../shared/realtimeContext";
import { runLeaveGuards } from "../editor/leaveGuard";
import { NoteEditor } from "../editor/NoteEditor";
import { useServices } from "../shared/services";
import { applyTheme, readTheme, readViewMode, storeTheme, writeViewMode, type ViewMode } from "../services/preferences";
import { describeFailure } from "../services/logger";
import type { AuthUser } from "../services/rest/wire";
import { createNote, createNotebook, generateMaster, startNewNote } from "./flows/createFlows";
import { renameNotebook } from "./flows/notebookFlows";
import { editorCommands } from "./flows/editorFlows";
import { enexBulkImport } from "./flows/enexBulkImport";
import { deleteNotebook, deleteNotebooks, deleteNotes } from "./flows/deleteFlows";
import { loadAllNotes, loadLibrary, loadList, loadOpenNote, refresh } from "./flows/loads";
import { openAttachment, openSharedTarget, reloadOpenNote, signOut } from "./flows/openFlows";
import { loadSequences, type WorkspacePorts } from "./flows/ports";
import { reloadAfter } from "./flows/reload";
import { setTemplateMark } from "./flows/templateFlows";
import { NoteList } from "./notelist/NoteList";
import { OverlayHost } from "./OverlayHost";
import { Sidebar } from "./sidebar/Sidebar";
import { TopBar } from "./TopBar";
import { useToastSlot } from "./useToastSlot";
import { initialWorkspaceState, listHeading, workspaceReducer, type WorkspaceAction, type WorkspacePatch, type WorkspaceState } from "./workspaceState";

export const EXPORT_DONE_MS = 4_000;
/** The pause in typing after which a search is sent. */
export const SEARCH_DEBOUNCE_MS = 250;

export const PLACEHOLDER_TEXT = {
  selectNote: "Select a note to view it.",
  emptyAdmin: "Create a new note or import an ENEX file to get started.",
  emptyOther: "Create a new note to get started, or wait for someone to share one with you.",
} as const;

export interface MainViewProps {
  user: AuthUser;
  serverUrl: string;
  onLocked: () => void | Promise<void>;
}

/**
 * The reducer's state kept in a ref as well, so a flow reads what it has
 * just dispatched (a selection change, then a list load) without waiting
 * for the next render.
 */
function useWorkspaceStore(): [WorkspaceState, (action: WorkspaceAction) => void, () => WorkspaceState] {
  const ref = useRef<WorkspaceState | null>(null);
  if (ref.current === null) ref.current = initialWorkspaceState(readViewMode(), readTheme(), readWelcomePromptShown());
  const [state, setState] = useState(ref.current);
  const dispatch = useCallback((action: WorkspaceAction) => {
    ref.current = workspaceReducer(ref.current!, action);
    setState(ref.current);
  }, []);
  const getState = useCallback(() => ref.current!, []);
  return [state, dispatch, getState];
}

export function MainView({ user, serverUrl, onLocked }: MainViewProps) {
  const { api, native, logger } = useServices();
  const hub = useRealtimeCommands();
  const [state, dispatch, getState] = useWorkspaceStore();
  const toast = useToastSlot();
  const showToast = toast.show;

  const ports = useMemo<WorkspacePorts>(
    () => ({
      api,
      getState,
      dispatch,
      toast: showToast,
      clearToastAfter: toast.clearAfter,
      openDialog: native.openDialog,
      confirm: (request) => dispatch({ type: "patch", patch: { confirm: request } }),
      openAttachmentInDefaultApp: native.openAttachmentInDefaultApp,
      logger,
      now: () => Date.now(),
      runLeaveGuards,
      sequences: loadSequences(),
    }),
    [api, native, logger, getState, dispatch, showToast, toast.clearAfter],
  );

  const commands = useMemo(() => editorCommands(ports), [ports]);

  // A load that fails here is only logged (by the facade); the lists stay as they were.
  const quietly = useCallback((work: Promise<unknown>) => void work.catch(() => undefined), []);

  useEffect(() => {
    quietly(loadLibrary(ports));
    quietly(loadAllNotes(ports));
  }, [ports, quietly]);

  const { selection, search, selectedNoteId } = state;
  // A search typed key by key waits for a pause; a docket or tag chosen loads at once.
  // Opening a note changes no list, so a selection loads none.
  const searchLoaded = useRef(search);
  useEffect(() => {
    const typed = searchLoaded.current !== search;
    searchLoaded.current = search;
    if (!typed) {
      quietly(loadList(ports));
      return;
    }
    const timer = setTimeout(() => quietly(loadList(ports)), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [ports, quietly, selection, search]);

  useEffect(() => {
    if (selectedNoteId === null) return;
    quietly(loadOpenNote(ports, selectedNoteId));
  }, [ports, quietly, selectedNoteId]);

  useEffect(() => {
    const onFocus = () => void refresh(ports, "focus");
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [ports]);

  useEffect(
    () =>
      hub.subscribeAnyNoteUpdated((notice) =>
        dispatch({ type: "noteUpdatedElsewhere", note_id: notice.note_id, title: notice.title, updated_at: notice.updated_at }),
      ),
    [hub, dispatch],
  );

  useEffect(() => hub.subscribeNotebookAppeared(() => quietly(reloadAfter(ports, "notebookAppeared"))), [hub, ports, quietly]);
  const [offline, setOffline] = useState(false);

  const patch = (value: WorkspacePatch) => dispatch({ type: "patch", patch: value });

  const notebookNames = useMemo(() => new Map(state.notebooks.map((notebook) => [notebook.id, notebook.name])), [state.notebooks]);

  const toggleTheme = () => {
    const theme = getState().theme === "dark" ? "light" : "dark";
    dispatch({ type: "theme", theme });
    applyTheme(theme);
    storeTheme(theme);
  };

  const changeViewMode = (mode: ViewMode) => {
    dispatch({ type: "viewMode", mode });
    writeViewMode(mode);
  };

  const selectedNotebook = selection.kind === "notebook" ? state.notebooks.find((notebook) => notebook.id === selection.id) : undefined;
  const isAdmin = user.role === "admin";

  return (
    <div className="shell">
      <TopBar
        user={user}
        search={search}
        onSearch={(text) => dispatch({ type: "search", text })}
        refreshing={state.refreshing}
        offline={offline}
        onRefresh={() => void refresh(ports, "button")}
        onImportEnex={() => patch({ importShareOpen: true })}
        onExport={() => patch({ exportScope: { kind: "vault" } })}
        onNewNote={() => void startNewNote(ports, "note")}
        onNewTemplate={() => void startNewNote(ports, "template")}
        onChat={(anchor) => patch({ rosterAnchor: anchor })}
        onAdmin={() => patch({ adminOpen: true })}
        theme={state.theme}
        onToggleTheme={toggleTheme}
        onSettings={() => patch({ settingsOpen: true })}
        onSignOut={() => void signOut(ports, onLocked)}
      />
      <Sidebar
        notebooks={state.notebooks}
        tags={state.tags}
        selection={selection}
        templateCount={state.templateCount}
        onSelect={(next) => dispatch({ type: "select", selection: next })}
        onCreateNotebook={(name) => createNotebook(ports, name)}
        onDeleteNotebook={(id) => deleteNotebook(ports, id)}
        onDeleteNotebooks={(ids) => deleteNotebooks(ports, ids)}
        onExportNotebook={(id) => {
          const notebook = getState().notebooks.find((entry) => entry.id === id);
          if (notebook) patch({ exportScope: { kind: "notebook", id, name: notebook.name } });
        }}
        onRenameNotebook={(id, typed, currentName) => renameNotebook(ports, id, typed, currentName)}
        onLibraryChanged={() => reloadAfter(ports, "access")}
      />
      <NoteList
        notes={state.notes}
        selectedId={selectedNoteId}
        onSelect={(id) => dispatch({ type: "selectNote", id })}
        title={listHeading(state.listShownFor ? { ...state, ...state.listShownFor } : state)}
        showNotebookPill={selection.kind !== "notebook"}
        viewMode={state.viewMode}
        onChangeViewMode={changeViewMode}
        pinnedNoteId={selectedNotebook?.master_note_id ?? null}
        onGenerateMaster={selectedNotebook && selectedNotebook.master_note_id === null ? () => generateMaster(ports) : undefined}
        onDeleteNotes={(ids) => deleteNotes(ports, ids)}
        onSetTemplateMark={(note, flag) => void setTemplateMark(ports, note, flag)}
        notebookNames={notebookNames}
      />
      {state.openNote ? (
        <NoteEditor
          note={state.openNote}
          notes={state.allNotes}
          serverUrl={serverUrl}
          currentUserId={user.id}
          enterBody={state.madeNoteId === state.openNote.id}
          commands={commands}
          onSaveProblem={(problem) => setOffline(problem?.kind === "offline")}
          onExport={() => {
            const note = getState().openNote;
            if (note) patch({ exportScope: { kind: "note", id: note.id, title: note.title } });
          }}
          onAttachmentOpen={(attachment) => void openAttachment(ports, attachment)}
          onOpenNote={(id) => dispatch({ type: "openLinkedNote", id })}
          onRefreshRequested={(noteId) => reloadOpenNote(ports, noteId)}
        />
      ) : (
        <main className="editor">
          <div className="empty">
            {state.notes.length > 0
              ? PLACEHOLDER_TEXT.selectNote
              : isAdmin
                ? PLACEHOLDER_TEXT.emptyAdmin
                : PLACEHOLDER_TEXT.emptyOther}
          </div>
        </main>
      )}
      <OverlayHost
        state={state}
        user={user}
        serverUrl={serverUrl}
        toast={toast.text}
        toastAction={toast.action}
        onCreateNote={(request) => createNote(ports, request)}
        onCloseNewNote={() => patch({ newNote: null })}
        onExportDone={(message) => {
          patch({ exportScope: null });
          showToast(message, EXPORT_DONE_MS);
        }}
        onCloseExport={() => patch({ exportScope: null })}
        onCancelConfirm={() => patch({ confirm: null })}
        onCloseImportErrors={() => patch({ importErrors: null })}
        onCloseAdmin={() => patch({ adminOpen: false })}
        // The console's step has succeeded by then: a reload that fails (a restore ends every
        // session) is only logged, never reported as the step's failure.
        onAdminLibraryChanged={() => reloadAfter(ports, "console").catch(() => undefined)}
        onCloseSettings={() => patch({ settingsOpen: false })}
        onWelcomeDismissed={() => patch({ welcomeShown: true })}
        onOpenSharedTarget={(kind, id) => void openSharedTarget(ports, kind, id)}
        onCancelImportShare={() => patch({ importShareOpen: false })}
        onSubmitImportShare={(choice) => {
          patch({ importShareOpen: false });
          void enexBulkImport(ports, choice).catch((failure: unknown) =>
            logger.error("MainView.enexBulkImport", "failed", describeFailure(failure)),
          );
        }}
      />
    </div>
  );
}
