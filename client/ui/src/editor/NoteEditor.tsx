// The pane in which one note is read and edited. The work is done by one
// hook per job: the document and the versions taken into it (useTakeIn),
// the saving and the drafts (useNoteSave), the links between notes
// (useNoteLinks), the reminders (useReminders) and the attachments
// (useUploads). Every change goes through the commands the main view hands
// down (its flows); exporting, opening and reloading through the callbacks;
// the component draws.

import { EditorContent } from "@tiptap/react";
import { useState } from "react";

import { ShareNoteModal } from "../shared/sharing/ShareNoteModal";
import type { AttachmentRef, NoteDetail, NoteSummary } from "../services/api";
import { formatRelativeTime } from "../services/time/serverTime";
import { AttachmentRow } from "./AttachmentRow";
import { pressOnBodyPane } from "./bodyPress";
import { BottomBar } from "./BottomBar";
import { CellFillPopover } from "./CellFillPopover";
import { ColorPopover } from "./ColorPopover";
import { ConflictBanner } from "./ConflictBanner";
import { DraftOffer } from "./DraftOffer";
import type { EditorCommands } from "./editorCommands";
import { EditorHeader } from "./EditorHeader";
import { EDITOR_TEXT, statusText } from "./editorText";
import { EditorToolbar, type ToolbarActions } from "./EditorToolbar";
import { useEditorHold } from "./editorHold";
import { LinkSection } from "./LinkSection";
import { NoteLinkPicker } from "./NoteLinkPicker";
import type { SaveProblem } from "./saveProblem";
import type { SaveTimer } from "./saveQueue";
import { useNoteLinks } from "./useNoteLinks";
import { useNoteSave, type SaveRequest } from "./useNoteSave";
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
  serverUrl: string;
  currentUserId: string;
  /** The user has just made this note to write in: its body takes the focus when it opens (see useTakeIn). */
  enterBody?: boolean;
  /** Every change the editor makes: the main view's flows. */
  commands: EditorCommands;
  onExport: () => void;
  onAttachmentOpen: (attachment: AttachmentRef) => void;
  /** Opens another note: a note link clicked in the body or in the link lists. */
  onOpenNote: (noteId: string) => void;
  /** The open note's save cannot reach the server, or the server refused it (null: saves go through). */
  onSaveProblem?: (problem: SaveProblem | null) => void;
  /** Reloads the note; the main view then passes the new version in. */
  onRefreshRequested: (noteId: string) => void | Promise<void>;
  /** For tests: the autosave's clock. */
  timer?: SaveTimer;
}

type Popover = "colour" | "fill" | null;

const relativeTime = (text: string) => formatRelativeTime(text);

export function NoteEditor(props: NoteEditorProps) {
  const { note, notes, serverUrl, currentUserId, commands } = props;
  const [isTemplate, setTemplate] = useState(note.is_template);
  const [popover, setPopover] = useState<Popover>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);

  const hold = useEditorHold(note.body_md);
  const links = useNoteLinks(hold, commands);
  const reminders = useReminders(hold, commands);
  const save = useNoteSave({
    hold,
    noteId: note.id,
    initialTitle: note.title,
    initialTags: note.tags,
    serverUrl,
    currentUserId,
    onSave: commands.saveNote,
    onConflictingCopy: commands.saveConflictingCopy,
    onSaveProblem: props.onSaveProblem,
    onSaved: (saved) => void links.sync(saved),
    timer: props.timer,
  });
  const uploads = useUploads(hold, note.id, serverUrl, commands);
  const openNote = (noteId: string) => props.onOpenNote(noteId);
  const { editor, ready } = useTakeIn({
    note,
    serverUrl,
    currentUserId,
    hold,
    save,
    links,
    reminders,
    enterBody: props.enterBody === true,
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
        onDelete={commands.deleteNote}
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
      <div className="editor-body" onMouseDown={(event) => pressOnBodyPane(editor, event)}>
        <EditorContent editor={editor} />
        <LinkSection outgoing={links.outgoing} backlinks={links.backlinks} onOpen={openNote} />
      </div>
      <UploadStatus line={uploads.statusLine} onDismiss={uploads.dismissStatus} />
      <AttachmentRow attachments={note.attachments} onOpen={props.onAttachmentOpen} />
      <BottomBar
        tags={save.tags}
        onTagsChange={save.setTags}
        isTemplate={isTemplate}
        // The mark shows once the note comes back with it: marking asks first and may be cancelled.
        onToggleTemplate={() => commands.setTemplateMark(note.id, !isTemplate)}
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
