// The workspace's overlays, drawn in a fixed order so that later ones stack
// above earlier ones where the style sheet gives them the same layer.

import { NotificationsWelcomeCard } from "../collab/NotificationsWelcomeCard";
import { ChatDock } from "../collab/chat/ChatDock";
import { ImportShareModal, type ImportShareChoice } from "../shared/sharing/ImportShareModal";
import { NewNoteModal, type NewNoteModalProps } from "../editor/NewNoteModal";
import { AdminOverlay } from "../screens/admin/AdminOverlay";
import { ImportErrorsModal } from "../screens/importErrors/ImportErrorsModal";
import { SettingsOverlay } from "../screens/settings/SettingsOverlay";
import type { AuthUser } from "../services/rest/wire";
import { ConfirmModal } from "./dialogs/ConfirmModal";
import { ProgressModal } from "./dialogs/ProgressModal";
import { ExportModal } from "./export/ExportModal";
import type { ToastAction } from "./useToastSlot";
import type { WorkspaceState } from "./workspaceState";

export interface OverlayHostProps {
  state: WorkspaceState;
  user: AuthUser;
  serverUrl: string;
  toast: string | null;
  toastAction?: ToastAction | null;
  onCreateNote: NewNoteModalProps["onCreate"];
  onCloseNewNote: () => void;
  onExportDone: (message: string) => void;
  onCloseExport: () => void;
  onCancelConfirm: () => void;
  onCloseImportErrors: () => void;
  onCloseAdmin: () => void;
  onAdminLibraryChanged: () => Promise<void>;
  onCloseSettings: () => void;
  onWelcomeDismissed: () => void;
  onOpenSharedTarget: (kind: string, id: string) => void;
  onCancelImportShare: () => void;
  onSubmitImportShare: (choice: ImportShareChoice | null) => void;
}

export function OverlayHost(props: OverlayHostProps) {
  const { state, user } = props;
  return (
    <>
      {state.newNote && (
        <NewNoteModal
          notebooks={state.notebooks}
          defaultNotebookId={state.newNote.defaultNotebookId}
          kind={state.newNote.kind}
          onClose={props.onCloseNewNote}
          onCreate={props.onCreateNote}
        />
      )}
      {state.exportScope && <ExportModal scope={state.exportScope} onDone={props.onExportDone} onClose={props.onCloseExport} />}
      {state.importShareOpen && user.role === "admin" && (
        <ImportShareModal onCancel={props.onCancelImportShare} onSubmit={props.onSubmitImportShare} />
      )}
      {state.confirm && (
        <ConfirmModal
          title={state.confirm.title}
          message={state.confirm.message}
          confirmLabel={state.confirm.confirmLabel}
          destructive={state.confirm.destructive}
          onConfirm={state.confirm.onConfirm}
          onCancel={props.onCancelConfirm}
        />
      )}
      {state.progress && <ProgressModal state={state.progress} />}
      {state.importErrors && <ImportErrorsModal {...state.importErrors} onClose={props.onCloseImportErrors} />}
      {props.toast !== null && (
        <div className="toast" role="status">
          {props.toast}
          {props.toastAction && (
            <button type="button" className="toast__action" onClick={props.toastAction.run}>
              {props.toastAction.label}
            </button>
          )}
        </div>
      )}
      {state.adminOpen && user.role === "admin" && (
        <AdminOverlay currentUser={user} onClose={props.onCloseAdmin} onLibraryChanged={props.onAdminLibraryChanged} />
      )}
      {state.settingsOpen && <SettingsOverlay currentUser={user} serverUrl={props.serverUrl} onClose={props.onCloseSettings} />}
      {!state.welcomeShown && <NotificationsWelcomeCard onDismiss={props.onWelcomeDismissed} />}
      <ChatDock currentUserId={user.id} rosterAnchor={state.rosterAnchor} onOpenSharedTarget={props.onOpenSharedTarget} />
    </>
  );
}
