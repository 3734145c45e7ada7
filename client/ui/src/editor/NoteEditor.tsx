// The pane in which one note is read and edited. The work is done by one
// hook per job: the document and the versions taken into it (useTakeIn),
// the saving and the drafts (useNoteSave), the links between notes
// (useNoteLinks), the reminders (useReminders) and the attachments
// (useUploads). The main view does the saving, deleting, exporting and
// reloading through the callbacks; the component draws.

import { EditorContent } from "@tiptap/react";
import { useState } from "react";

import { ShareNoteModal } from "../shared/sharing/ShareNoteModal";
import { useServices } from "../shared/services";
import type { AttachmentRef, NoteDetail, NoteSummary } from "../services/api";
import { describeFailure } from "../services/logger";
import { formatRelativeTime } from "../services/time/serverTime";
import { AttachmentRow } from "./AttachmentRow";
import { BottomBar } from "./BottomBar";
import { CellFillPopover } from "./CellFillPopover";
import { ColorPopover } from "./ColorPopover";
import { ConflictBanner } from "./ConflictBanner";
import { DraftOffer } from "./DraftOffer";
import { EditorHeader } from "./EditorHeader";
import { EDITOR_TEXT, statusText } from "./editorText";
import { EditorToolbar, type ToolbarActions } from "./EditorToolbar";
import { holds, useEditorHold } from "./editorHold";
import { LinkSection } from "./LinkSection";
import { NoteLinkPicker } from "./NoteLinkPicker";
import type { SaveProblem } from "./saveProblem";
import type { SaveTimer } from "./saveQueue";
import { useNoteLinks } from "./useNoteLinks";
import { useNoteSave, type ConflictingCopy, type SaveRequest } from "./useNoteSave";
import { useReminders } from "./useReminders";
import { useTakeIn } from "./useTakeIn";
import { UploadStatus } from "./UploadStatus";
import { useUploads } from "./useUploads";

export { DEFAULT_ATTACHMENT_MIME } from "./useUploads";
export type { ConflictingCopy } from "./useNoteSave";
export type NoteEditorSave = SaveRequest;

export interface NoteEditorProps {
  note: NoteDetail;
  notes: NoteSummary[];
  vaultPath: string;
  currentUserId: string;
  /**
   * Saves the note the editor names; resolves with the server's new version,
   * fails on error (NoteChanged when the note moved on past `base_updated_at`).
   */
  onSave: (noteId: string, fields: NoteEditorSave) => Promise<{ updated_at: string }>;
  onDelete: () => void;
  onExport: () => void;
  onAttachmentOpen: (attachment: AttachmentRef) => void;
  onTemplateFlagChanged: () => void;
  /** Opens another note: a note link clicked in the body or in the link lists. */
  onOpenNote: (noteId: string) => void;
  /**
   * Keeps the user's text as a new note beside the open one: the note was
   * changed by someone else and the conflict was left unsettled.
   */
  onConflictingCopy: (copy: ConflictingCopy) => Promise<void>;
  /** The open note's save cannot reach the server, or the server refused it (null: saves go through). */
  onSaveProblem?: (problem: SaveProblem | null) => void;
  /** When given, the template mark goes through the workspace (which asks first and offers undo). */
  onSetTemplateMark?: (noteId: string, flag: boolean) => void;
  /** Reloads the note; the main view then passes the new version in. */
  onRefreshRequested: (noteId: string) => void | Promise<void>;
  /** For tests: the autosave's clock. */
  timer?: SaveTimer;
}

type Popover = "colour" | "fill" | null;

const relativeTime = (text: string) => formatRelativeTime(text);

export function NoteEditor(props: NoteEditorProps) {
  const { note, notes, vaultPath, currentUserId } = props;
  const { api, logger } = useServices();
  const [isTemplate, setTemplate] = useState(note.is_template);
  const [popover, setPopover] = useState<Popover>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);

  const hold = useEditorHold(note.body_md);
  const links = useNoteLinks(hold);
  const reminders = useReminders(hold);
  const save = useNoteSave({
    hold,
    noteId: note.id,
    initialTitle: note.title,
    initialTags: note.tags,
    vaultPath,
    currentUserId,
    onSave: props.onSave,
    onConflictingCopy: props.onConflictingCopy,
    onSaveProblem: props.onSaveProblem,
    onSaved: (saved) => void links.sync(saved),
    timer: props.timer,
  });
  const uploads = useUploads(hold, note.id, vaultPath);
  const openNote = (noteId: string) => props.onOpenNote(noteId);
  const { editor, ready } = useTakeIn({
    note,
    vaultPath,
    currentUserId,
    hold,
    save,
    links,
    reminders,
    handleDrop: uploads.handleDrop,
    onOpenNoteLink: openNote,
    onRefreshRequested: props.onRefreshRequested,
    onTakenIn: (taken, otherNote) => {
      setTemplate(taken.is_template);
      if (!otherNote) return;
      setPopover(null);
      setPickerOpen(false);
    },
  });

  const toggleTemplate = async () => {
    const noteId = note.id;
    const flag = !isTemplate;
    const setMark = props.onSetTemplateMark;
    if (setMark) {
      setMark(noteId, flag);
      return;
    }
    setTemplate(flag);
    try {
      await api.setTemplateFlag(noteId, flag);
      props.onTemplateFlagChanged();
    } catch (failure) {
      logger.warn("NoteEditor.templateFlag", "failed", { noteId, error: describeFailure(failure) });
      if (holds(hold, noteId)) setTemplate(!flag);
    }
  };

  const actions: ToolbarActions = {
    toggleTextColour: () => setPopover((open) => (open === "colour" ? null : "colour")),
    toggleCellFill: () => setPopover((open) => (open === "fill" ? null : "fill")),
    openLinkPicker: () => setPickerOpen(true),
    chooseFiles: uploads.chooseFiles,
  };
  const { problem, status, conflict, offeredDraft } = save;
  // Another note was handed in and its instance is not built yet: nothing of
  // it (nor of the previous one) is drawn, rather than its docket over the
  // previous note's title and an empty body.
  if (!ready) return <main className="editor" aria-busy="true" />;

  return (
    <main className="editor" onDragOver={(event) => event.preventDefault()} onDrop={uploads.onAreaDrop}>
      <EditorHeader
        notebookName={note.notebook_name}
        title={save.title}
        onTitleChange={save.setTitle}
        status={problem ? `${EDITOR_TEXT.updated}${relativeTime(note.updated_at)} • ${problem.text}` : statusText(relativeTime(note.updated_at), status)}
        onShare={() => setShareOpen(true)}
        onExport={props.onExport}
        onDelete={props.onDelete}
      />
      {editor && (
        <EditorToolbar
          editor={editor}
          actions={actions}
          popovers={{
            A: popover === "colour" ? <ColorPopover editor={editor} onClose={() => setPopover(null)} /> : undefined,
            "🎨": popover === "fill" ? <CellFillPopover editor={editor} onClose={() => setPopover(null)} /> : undefined,
          }}
        />
      )}
      {/* Above the scrolled body: the banner stays in view while the user types lower down. */}
      {conflict && (
        <ConflictBanner
          conflict={conflict}
          relativeTime={relativeTime}
          onKeepEditing={save.keepEditing}
          onReload={() => save.reloadTheirs(() => props.onRefreshRequested(note.id))}
        />
      )}
      {offeredDraft && (
        <DraftOffer
          draft={offeredDraft}
          newer={save.offeredNewer}
          onRestore={() => save.restoreDraft(offeredDraft)}
          onDiscard={() => save.discardDraft(offeredDraft)}
        />
      )}
      <div className="editor-body">
        <EditorContent editor={editor} />
        <LinkSection outgoing={links.outgoing} backlinks={links.backlinks} onOpen={openNote} />
      </div>
      <UploadStatus line={uploads.statusLine} onDismiss={uploads.dismissStatus} />
      <AttachmentRow attachments={note.attachments} onOpen={props.onAttachmentOpen} />
      <BottomBar
        tags={save.tags}
        onTagsChange={save.setTags}
        isTemplate={isTemplate}
        onToggleTemplate={() => void toggleTemplate()}
        reminders={reminders.reminders}
        onAddReminder={(reminder) => reminders.add(note.id, reminder)}
        onDismissReminder={(id) => void reminders.dismiss(note.id, id)}
      />
      <input ref={uploads.fileInput} type="file" multiple hidden onChange={uploads.onFilesChosen} />
      {pickerOpen && (
        <NoteLinkPicker
          notes={notes}
          openNoteId={note.id}
          relativeTime={relativeTime}
          onClose={() => setPickerOpen(false)}
          onPick={(picked) => {
            setPickerOpen(false);
            editor?.chain().focus().insertNoteLink({ noteId: picked.id, text: picked.title || "Untitled" }).run();
          }}
        />
      )}
      {shareOpen && <ShareNoteModal noteId={note.id} noteTitle={save.title} onClose={() => setShareOpen(false)} />}
    </main>
  );
}
