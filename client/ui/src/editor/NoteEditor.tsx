// The pane in which one note is read and edited. The main view does the
// saving, deleting, exporting and reloading through the callbacks; the
// editor converts the stored Markdown to the document on load and back on
// save, saves on its own (see saveQueue.ts) and listens for other users'
// changes to the same note.

import type { Editor } from "@tiptap/core";
import { NodeSelection, Selection } from "@tiptap/pm/state";
import { EditorContent, useEditor } from "@tiptap/react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent } from "react";

import { ShareNoteModal } from "../shared/sharing/ShareNoteModal";
import { useRealtimeCommands, useRealtimeStatus } from "../shared/realtimeContext";
import { useServices } from "../shared/services";
import type { AttachmentRef, NoteDetail, NoteSummary } from "../services/api";
import { htmlToMarkdown } from "../services/conversion/htmlToMarkdown";
import { markdownToHtml } from "../services/conversion/markdownToHtml";
import { noteLinkIds } from "../services/conversion/noteLinks";
import { resolveAttachmentUrl } from "../services/conversion/resolveAttachmentUrl";
import { describeFailure } from "../services/logger";
import { formatRelativeTime } from "../services/time/serverTime";
import { AttachmentRow } from "./AttachmentRow";
import { BottomBar, type NewReminder, type Reminder } from "./BottomBar";
import { CellFillPopover } from "./CellFillPopover";
import { ColorPopover } from "./ColorPopover";
import { ConflictBanner, type Conflict } from "./ConflictBanner";
import { EditorHeader } from "./EditorHeader";
import { EDITOR_TEXT, statusText } from "./editorText";
import { EditorToolbar, type ToolbarActions } from "./EditorToolbar";
import { LinkSection, type LinkedNote } from "./LinkSection";
import { NoteLinkPicker } from "./NoteLinkPicker";
import { SaveQueue, UNCHANGED, windowTimer, type SaveSnapshot, type SaveStatus, type SaveTimer } from "./saveQueue";
import { buildExtensions } from "./schema/extensions";
import { takeIn, type NoteVersion } from "./takeIn";
import { DraftOffer } from "./DraftOffer";
import { draftStore, pageStorage, type Draft } from "./drafts";
import { addLeaveGuard } from "./leaveGuard";
import { saveProblemOf, type SaveProblem } from "./saveProblem";

export const DEFAULT_ATTACHMENT_MIME = "application/octet-stream";

export interface NoteEditorSave {
  title: string;
  body_md: string;
  tags: string[];
}

export interface NoteEditorProps {
  note: NoteDetail;
  notes: NoteSummary[];
  vaultPath: string;
  currentUserId: string;
  /** Saves the note the editor names; resolves when done, fails on error. */
  onSave: (noteId: string, fields: NoteEditorSave) => Promise<void>;
  onDelete: () => void;
  onExport: () => void;
  onAttachmentOpen: (attachment: AttachmentRef) => void;
  onTemplateFlagChanged: () => void;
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

export interface ConflictingCopy {
  noteId: string;
  notebookId: number;
  title: string;
  body_md: string;
  tags: string[];
}

/** The note an editor instance was built for, with the body it was built from. */
interface BuiltFor {
  id: string;
  body: string;
}

type Popover = "colour" | "fill" | null;

/**
 * Lets the schema's normalisation run now, while the note is taken in,
 * rather than inside the first command the user gives, where it would
 * change the document under a transaction already built.
 */
function settleDocument(editor: Editor): void {
  if (editor.isDestroyed) return;
  editor.view.dispatch(editor.state.tr.setMeta("addToHistory", false).setMeta("preventUpdate", true));
}

function sameTags(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((tag, index) => tag === b[index]);
}

function sameStatus(a: SaveStatus, b: SaveStatus): boolean {
  return a.saving === b.saving && a.unsaved === b.unsaved && a.justSaved === b.justSaved;
}

export function NoteEditor(props: NoteEditorProps) {
  const { note, notes, vaultPath, currentUserId } = props;
  const { api, logger } = useServices();
  const hub = useRealtimeCommands();
  const realtimeStatus = useRealtimeStatus();
  const propsRef = useRef(props);
  propsRef.current = props;

  const [title, setTitleState] = useState(note.title);
  const [tags, setTagsState] = useState(note.tags);
  const [isTemplate, setTemplate] = useState(note.is_template);
  const [conflict, setConflict] = useState<Conflict | null>(null);
  const [popover, setPopover] = useState<Popover>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const [reminders, setReminders] = useState<Reminder[]>([]);
  const [outgoing, setOutgoing] = useState<LinkedNote[]>([]);
  const [backlinks, setBacklinks] = useState<LinkedNote[]>([]);

  // Read by the save, the hub's listener and the uploads at the moment they run.
  const titleRef = useRef(note.title);
  const tagsRef = useRef(note.tags);
  const outgoingRef = useRef<LinkedNote[]>([]);
  const editorRef = useRef<Editor | null>(null);
  /** The note the document holds, and its title as loaded. */
  const heldNote = useRef<{ id: string; notebookId: number; title: string; tags: string[] } | null>(null);
  const lastBody = useRef(note.body_md);
  const lastVersion = useRef<NoteVersion | null>(null);
  const seenInstance = useRef<Editor | null>(null);
  const builtFor = useRef(new WeakMap<Editor, BuiltFor>()).current;
  const claimedDrops = useRef(new WeakSet<Event>()).current;
  const fileInput = useRef<HTMLInputElement>(null);

  const loadLinks = useCallback(
    (noteId: string) => {
      Promise.all([api.listLinks(noteId), api.listBacklinks(noteId)])
        .then(([from, to]) => {
          if (heldNote.current?.id !== noteId) return;
          outgoingRef.current = from as LinkedNote[];
          setOutgoing(from as LinkedNote[]);
          setBacklinks(to as LinkedNote[]);
        })
        .catch(() => undefined);
    },
    [api],
  );

  const loadReminders = useCallback(
    (noteId: string) => {
      api
        .listRemindersForNote(noteId)
        .then((list) => {
          if (heldNote.current?.id === noteId) setReminders(list as Reminder[]);
        })
        .catch(() => undefined);
    },
    [api],
  );

  /** After a save: link the notes the body names, unlink those it no longer does. */
  const syncLinks = useCallback(
    async ({ noteId, body_md }: SaveSnapshot) => {
      const named = noteLinkIds(body_md);
      const linked = outgoingRef.current.map((link) => link.id);
      const calls = [
        ...named.filter((id) => id !== noteId && !linked.includes(id)).map((id) => api.linkNotes(noteId, id)),
        ...linked.filter((id) => !named.includes(id)).map((id) => api.unlinkNotes(noteId, id)),
      ];
      if (calls.length === 0) return;
      await Promise.allSettled(calls);
      loadLinks(noteId);
    },
    [api, loadLinks],
  );

  const drafts = useMemo(() => draftStore(pageStorage(), vaultPath, currentUserId), [vaultPath, currentUserId]);
  const draftsRef = useRef(drafts);
  draftsRef.current = drafts;
  const [problem, setProblemState] = useState<SaveProblem | null>(null);
  const problemRef = useRef<SaveProblem | null>(null);
  const setProblem = (next: SaveProblem | null) => {
    if (problemRef.current?.text === next?.text) return;
    problemRef.current = next;
    setProblemState(next);
    propsRef.current.onSaveProblem?.(next);
  };
  const [offeredDraft, setOfferedDraft] = useState<Draft | null>(null);
  const conflictRef = useRef<Conflict | null>(null);

  /** The fields the server holds for the open note, as last taken in or saved. */
  const serverFields = useRef({ body_md: note.body_md, title: note.title, tags: note.tags });

  /**
   * The open note's fields as they stand, kept as a draft before anything is
   * sent: a save that never arrives leaves them here. Null when they equal
   * what the server holds.
   */
  const keepDraft = (): SaveSnapshot | null => {
    const editor = editorRef.current;
    const held = heldNote.current;
    if (!editor || editor.isDestroyed || !held) return null;
    const body_md = htmlToMarkdown(editor.getHTML());
    const stored = serverFields.current;
    if (body_md === stored.body_md && titleRef.current === stored.title && sameTags(tagsRef.current, stored.tags)) return null;
    // The title as typed: the server refuses a blank one, and that refusal is the user's to see.
    const snapshot = { noteId: held.id, title: titleRef.current, body_md, tags: [...tagsRef.current] };
    draftsRef.current.write({
      ...snapshot,
      notebookId: held.notebookId,
      keptAt: Date.now(),
      baseUpdatedAt: lastVersion.current?.id === held.id ? lastVersion.current.updated_at : "",
    });
    return snapshot;
  };
  const keepDraftRef = useRef(keepDraft);
  keepDraftRef.current = keepDraft;

  const [status, setStatus] = useState<SaveStatus>({ saving: false, unsaved: false, justSaved: false });
  const queueRef = useRef<SaveQueue | null>(null);
  if (queueRef.current === null) {
    queueRef.current = new SaveQueue({
      timer: props.timer ?? windowTimer,
      snapshot: () => {
        const editor = editorRef.current;
        const held = heldNote.current;
        if (!editor || editor.isDestroyed || !held) return null;
        if (!queueRef.current!.dirty && titleRef.current === held.title) return null;
        const snapshot = keepDraftRef.current();
        if (!snapshot) return UNCHANGED;
        lastBody.current = snapshot.body_md;
        return snapshot;
      },
      save: ({ noteId, title: savedTitle, body_md, tags: savedTags }) =>
        propsRef.current.onSave(noteId, { title: savedTitle, body_md, tags: savedTags }),
      onSaved: (snapshot, current) => {
        draftsRef.current.removeIfSaved(snapshot.noteId, snapshot);
        if (current) {
          serverFields.current = { body_md: snapshot.body_md, title: snapshot.title, tags: snapshot.tags };
          setProblem(null);
          void syncLinks(snapshot);
        }
      },
      onFailed: (failure, snapshot) => {
        logger.error("NoteEditor.save", "save failed", { noteId: snapshot.noteId, error: describeFailure(failure) });
        if (heldNote.current?.id === snapshot.noteId) setProblem(saveProblemOf(failure));
      },
      // Drawn again only when the status itself changed: each keystroke reports one.
      onStatus: (next) => setStatus((shown) => (sameStatus(shown, next) ? shown : next)),
    });
  }
  const queue = queueRef.current;

  const extensions = useMemo(() => buildExtensions(), []);
  // Each note's instance starts empty and its body comes in with the take-in:
  // a document built before the view is placed in the page is drawn twice,
  // since placing it sets the node views again (seconds for a long note).
  const initial = useMemo<BuiltFor>(() => ({ id: note.id, body: "" }), [note.id]);

  const upload = async (files: File[]): Promise<void> => {
    const noteId = note.id;
    for (const file of files) {
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const added = await api.addAttachment({ note_id: noteId, bytes, mime_type: file.type || DEFAULT_ATTACHMENT_MIME, filename: file.name });
        const editor = editorRef.current;
        if (!editor || editor.isDestroyed || heldNote.current?.id !== noteId) return;
        const src = resolveAttachmentUrl(propsRef.current.vaultPath, added.rel_path);
        if (added.mime_type.startsWith("image/")) {
          editor.chain().focus().setImage({ src, alt: file.name }).run();
          // The inserted image ends up selected; the next file goes after it, not in its place.
          // (A separate step: only then has the document its trailing paragraph.)
          editor.commands.command(({ tr }) => {
            if (tr.selection instanceof NodeSelection) tr.setSelection(Selection.near(tr.doc.resolve(tr.selection.to), 1));
            return true;
          });
        } else {
          editor
            .chain()
            .focus()
            .insertContent([
              { type: "text", text: `📎 ${file.name}`, marks: [{ type: "link", attrs: { href: src } }] },
              { type: "text", text: " " },
            ])
            .run();
        }
      } catch (failure) {
        // The rest wait for the user: an upload that failed once would likely fail again.
        logger.error("NoteEditor.attach", "attachment upload failed:", { noteId, error: describeFailure(failure) });
        return;
      }
    }
  };
  const uploadRef = useRef(upload);
  uploadRef.current = upload;

  const editor = useEditor(
    {
      extensions,
      content: "",
      // The toolbar follows the editor's state on its own; drawing the whole
      // pane again for each transaction costs a long note dearly.
      shouldRerenderOnTransaction: false,
      immediatelyRender: true,
      editorProps: {
        attributes: { "aria-label": "Note body", role: "textbox", "aria-multiline": "true" },
        // A drop carrying files is the editor's: the toolkit's own drop would
        // also insert what else it carries, such as a file manager's path.
        handleDrop: (_view, event) => {
          const files = event.dataTransfer?.files;
          if (!files || files.length === 0) return false;
          claimedDrops.add(event);
          event.preventDefault();
          void uploadRef.current([...files]);
          return true;
        },
      },
      onBeforeCreate: ({ editor: created }) => builtFor.set(created, initial),
      // Only a change the root transaction made is an edit: the schema's own
      // normalisation (a trailing paragraph after a list, a table or an image)
      // arrives as an appended transaction and is no change of the user's.
      onUpdate: ({ transaction }) => {
        if (transaction.docChanged) queueRef.current!.change();
      },
      onBlur: () => queueRef.current!.blur(),
    },
    [note.id],
  );

  /**
   * Leaving the open note (another note, sign-out, the idle lock, the
   * window's close): its pending save starts now, with its id and its
   * document, before another note's body replaces anything. Under an
   * unsettled conflict nothing is overwritten: the user's text becomes a
   * new note beside it.
   */
  const leave = useCallback((): Promise<void> => {
    if (conflictRef.current === null || !queue.dirty) {
      queue.flush();
      return queue.settled();
    }
    const held = heldNote.current;
    const editor = editorRef.current;
    if (!held || !editor || editor.isDestroyed) return Promise.resolve();
    conflictRef.current = null;
    const copy: ConflictingCopy = {
      noteId: held.id,
      notebookId: held.notebookId,
      title: titleRef.current,
      body_md: htmlToMarkdown(editor.getHTML()),
      tags: [...tagsRef.current],
    };
    const kept = { ...copy, keptAt: Date.now(), baseUpdatedAt: lastVersion.current?.updated_at ?? "" };
    draftsRef.current.write(kept);
    queue.discardEdits();
    return propsRef.current.onConflictingCopy(copy).then(
      () => draftsRef.current.removeIfSaved(copy.noteId, copy),
      (failure: unknown) => logger.error("NoteEditor.conflictingCopy", "failed; the draft stays", { noteId: copy.noteId, error: describeFailure(failure) }),
    );
  }, [queue, logger]);
  const leaveRef = useRef(leave);
  leaveRef.current = leave;

  useLayoutEffect(() => () => void leaveRef.current(), [queue, note.id]);
  useEffect(() => addLeaveGuard(() => leaveRef.current()), []);

  // The page going away without the shell asking first (a reload, a browser
  // tab closed): the edits are kept on this computer, nothing is sent.
  useEffect(() => {
    const keep = () => {
      if (queue.dirty) keepDraftRef.current();
    };
    window.addEventListener("pagehide", keep);
    return () => window.removeEventListener("pagehide", keep);
  }, [queue]);

  // The realtime connection back (or the system's network back) is the sign
  // that the server answers again.
  const retryAfterOutage = useCallback(() => {
    if (problemRef.current?.kind !== "offline") return;
    if (queue.dirty && !queue.isSuspended) queue.saveNow();
  }, [queue]);
  useEffect(() => {
    if (realtimeStatus === "open") retryAfterOutage();
  }, [realtimeStatus, retryAfterOutage]);
  useEffect(() => {
    window.addEventListener("online", retryAfterOutage);
    return () => window.removeEventListener("online", retryAfterOutage);
  }, [retryAfterOutage]);
  useEffect(() => () => queue.dispose(), [queue]);

  // Taking in a new version of the note, before the page is painted: the
  // header, the tags and the document change in one frame.
  useLayoutEffect(() => {
    const built = editor ? builtFor.get(editor) : undefined;
    if (!editor || editor.isDestroyed || built?.id !== note.id) return;
    const newInstance = seenInstance.current !== editor;
    if (newInstance) {
      seenInstance.current = editor;
      editorRef.current = editor;
      heldNote.current = { id: built.id, notebookId: note.notebook_id, title: note.title, tags: note.tags };
      lastBody.current = built.body;
    }
    const step = takeIn({
      last: lastVersion.current,
      note,
      dirty: queue.dirty,
      documentNoteId: heldNote.current?.id ?? null,
      lastBody: lastBody.current,
      newInstance,
    });
    if (step.kind === "nothing") return;
    const sameNote = lastVersion.current?.id === note.id;
    lastVersion.current = { id: note.id, updated_at: note.updated_at };
    if (step.kind === "recordVersion") return;

    titleRef.current = note.title;
    setTitleState(note.title);
    tagsRef.current = note.tags;
    setTagsState(note.tags);
    queue.takenIn(sameNote);
    if (step.replaceDocument) {
      const started = performance.now();
      try {
        const html = markdownToHtml(note.body_md, vaultPath);
        if (newInstance) {
          // The body a new instance was built for: no step the user could undo,
          // and the cursor where a document built with it would have it.
          editor.chain().setMeta("addToHistory", false).setContent(html, { emitUpdate: false }).setTextSelection(0).run();
        } else {
          editor.commands.setContent(html, { emitUpdate: false });
        }
      } catch (failure) {
        logger.warn("NoteEditor.takeIn", "editor.setContent skipped:", { noteId: note.id, error: describeFailure(failure) });
      }
      // How long a note's body takes to show, up to the frame that draws it (a task queued
      // from inside a frame runs after its paint): the measure of opening a long note.
      const shownId = note.id;
      const bodyLength = note.body_md.length;
      requestAnimationFrame(() =>
        setTimeout(() => logger.info("NoteEditor.takeIn", "body shown", { noteId: shownId, bodyLength, ms: Math.round(performance.now() - started) })),
      );
    }
    heldNote.current = { id: note.id, notebookId: note.notebook_id, title: note.title, tags: note.tags };
    lastBody.current = note.body_md;
    serverFields.current = { body_md: note.body_md, title: note.title, tags: note.tags };
    setTemplate(note.is_template);
    conflictRef.current = null;
    setConflict(null);
    if (!sameNote) {
      setProblem(null);
      const kept = drafts.read(note.id);
      if (kept && kept.body_md === note.body_md && kept.title === note.title && sameTags(kept.tags, note.tags)) drafts.remove(note.id);
      setOfferedDraft(kept && !(kept.body_md === note.body_md && kept.title === note.title && sameTags(kept.tags, note.tags)) ? kept : null);
      setPopover(null);
      setPickerOpen(false);
      outgoingRef.current = [];
      setOutgoing([]);
      setBacklinks([]);
      setReminders([]);
    }
    loadReminders(note.id);
    loadLinks(note.id);
    settleDocument(editor);
    if (step.cursorToEnd) {
      const frame = requestAnimationFrame(() => {
        if (editor.isDestroyed) return;
        // A note chosen in the list, or opened with a docket chosen in the sidebar, leaves the
        // focus where the user is, so both columns can be walked by keyboard.
        // Otherwise the selection first, then the focus: focusing the page's element runs a
        // transaction of its own at once, and one built before it would no longer match the document.
        editor.commands.setTextSelection(Selection.atEnd(editor.state.doc).from);
        if (!document.activeElement?.closest(".notelist, .sidebar")) editor.view.focus();
      });
      return () => cancelAnimationFrame(frame);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor, note]);

  // Other users' changes to this note.
  useEffect(
    () =>
      hub.subscribeNoteUpdated(note.id, (notice) => {
        if (notice.by_user_id === propsRef.current.currentUserId) return;
        if (queue.dirty) {
          queue.suspend();
          const next = { by_display_name: notice.by_display_name, updated_at: notice.updated_at };
          conflictRef.current = next;
          setConflict(next);
        } else {
          void propsRef.current.onRefreshRequested(note.id);
        }
      }),
    [hub, queue, note.id],
  );

  const setTitle = (value: string) => {
    titleRef.current = value;
    setTitleState(value);
    queue.change();
  };
  const setTags = (value: string[]) => {
    tagsRef.current = value;
    setTagsState(value);
    queue.change();
  };

  const toggleTemplate = async () => {
    const noteId = note.id;
    const flag = !isTemplate;
    const setMark = propsRef.current.onSetTemplateMark;
    if (setMark) {
      setMark(noteId, flag);
      return;
    }
    setTemplate(flag);
    try {
      await api.setTemplateFlag(noteId, flag);
      propsRef.current.onTemplateFlagChanged();
    } catch (failure) {
      logger.warn("NoteEditor.templateFlag", "failed", { noteId, error: describeFailure(failure) });
      if (heldNote.current?.id === noteId) setTemplate(!flag);
    }
  };

  const addReminder = async (reminder: NewReminder): Promise<boolean> => {
    const noteId = note.id;
    try {
      await api.setReminder({ note_id: noteId, ...reminder });
      loadReminders(noteId);
      return true;
    } catch (failure) {
      logger.warn("NoteEditor.reminder", "save failed", { noteId, error: describeFailure(failure) });
      return false;
    }
  };

  const dismissReminder = async (id: string) => {
    const noteId = note.id;
    try {
      await api.clearReminder(id);
    } catch (failure) {
      logger.warn("NoteEditor.reminder", "dismiss failed", { noteId, error: describeFailure(failure) });
    }
    loadReminders(noteId);
  };

  const actions: ToolbarActions = {
    toggleTextColour: () => setPopover((open) => (open === "colour" ? null : "colour")),
    toggleCellFill: () => setPopover((open) => (open === "fill" ? null : "fill")),
    openLinkPicker: () => setPickerOpen(true),
    chooseFiles: () => fileInput.current?.click(),
  };

  const onAreaDrop = (event: DragEvent<HTMLElement>) => {
    event.preventDefault();
    if (claimedDrops.has(event.nativeEvent)) return;
    const files = [...(event.dataTransfer?.files ?? [])];
    if (files.length > 0) void upload(files);
  };

  const relativeTime = (text: string) => formatRelativeTime(text);

  /** The kept draft back into the editor, as the user's edits: saved by the autosave. */
  const restoreDraft = (draft: Draft) => {
    setOfferedDraft(null);
    const editor = editorRef.current;
    if (!editor || editor.isDestroyed || heldNote.current?.id !== draft.noteId) return;
    editor.commands.setContent(markdownToHtml(draft.body_md, vaultPath), { emitUpdate: false });
    titleRef.current = draft.title;
    setTitleState(draft.title);
    tagsRef.current = draft.tags;
    setTagsState(draft.tags);
    queue.change();
  };
  const ready = editor !== null && builtFor.get(editor)?.id === note.id;
  // Another note was handed in and its instance is not built yet: nothing of
  // it (nor of the previous one) is drawn, rather than its docket over the
  // previous note's title and an empty body.
  if (!ready) return <main className="editor" aria-busy="true" />;

  return (
    <main className="editor" onDragOver={(event) => event.preventDefault()} onDrop={onAreaDrop}>
      <EditorHeader
        notebookName={note.notebook_name}
        title={title}
        onTitleChange={setTitle}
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
            onKeepEditing={() => {
              conflictRef.current = null;
              setConflict(null);
              queue.resume();
            }}
            onReload={async () => {
              conflictRef.current = null;
              queue.discardEdits();
              drafts.remove(note.id);
              await propsRef.current.onRefreshRequested(note.id);
              setConflict(null);
              queue.resume();
            }}
          />
        )}
      {offeredDraft && (
        <DraftOffer
          draft={offeredDraft}
          onRestore={() => restoreDraft(offeredDraft)}
          onDiscard={() => {
            drafts.remove(offeredDraft.noteId);
            setOfferedDraft(null);
          }}
        />
      )}
      <div className="editor-body">
        <EditorContent editor={editor} />
        <LinkSection outgoing={outgoing} backlinks={backlinks} />
      </div>
      <AttachmentRow attachments={note.attachments} onOpen={props.onAttachmentOpen} />
      <BottomBar
        tags={tags}
        onTagsChange={setTags}
        isTemplate={isTemplate}
        onToggleTemplate={() => void toggleTemplate()}
        reminders={reminders}
        onAddReminder={addReminder}
        onDismissReminder={(id) => void dismissReminder(id)}
      />
      <input
        ref={fileInput}
        type="file"
        multiple
        hidden
        onChange={(event) => {
          const input = event.currentTarget;
          const files = [...(input.files ?? [])];
          void upload(files).finally(() => {
            input.value = "";
          });
        }}
      />
      {pickerOpen && (
        <NoteLinkPicker
          notes={notes}
          openNoteId={note.id}
          relativeTime={relativeTime}
          onClose={() => setPickerOpen(false)}
          onPick={(picked) => {
            setPickerOpen(false);
            editorRef.current?.chain().focus().insertNoteLink({ noteId: picked.id, text: picked.title || "Untitled" }).run();
          }}
        />
      )}
      {shareOpen && <ShareNoteModal noteId={note.id} noteTitle={title} onClose={() => setShareOpen(false)} />}
    </main>
  );
}
