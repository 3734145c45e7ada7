// The open note's document: one editor instance per note, built from the
// stored Markdown, and each new version of the note taken in as takeIn.ts
// decides (another note, the same note saved or reloaded, another user's
// change). Nothing taken in counts as an edit: only the user's changes
// reach the autosave.

import type { Editor } from "@tiptap/core";
import type { EditorView } from "@tiptap/pm/view";
import { Selection } from "@tiptap/pm/state";
import { useEditor } from "@tiptap/react";
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";

import type { NoteDetail } from "../services/api";
import { markdownToHtml } from "../services/conversion/markdownToHtml";
import { describeFailure } from "../services/logger";
import { useRealtimeCommands } from "../shared/realtimeContext";
import { useServices } from "../shared/services";
import { readDocument, replaceDocument } from "./sourceDocument";
import { warmInSlices } from "./documentMarkdown";
import type { EditorHold } from "./editorHold";
import { drawFirstBlocksOnly, LongDocument, showFarBlocksAfterPaint } from "./longDocument";
import { buildExtensions } from "./schema/extensions";
import { takeIn } from "./takeIn";
import type { NoteLinks } from "./useNoteLinks";
import type { NoteSave } from "./useNoteSave";
import type { NoteReminders } from "./useReminders";

export interface TakeInOptions {
  note: NoteDetail;
  serverUrl: string;
  currentUserId: string;
  hold: EditorHold;
  save: NoteSave;
  links: NoteLinks;
  reminders: NoteReminders;
  /** The note was just made by the user to write in: its body may take the focus when it opens. */
  enterBody: boolean;
  handleDrop: (view: EditorView, event: DragEvent) => boolean;
  onOpenNoteLink: (noteId: string) => void;
  /** Reloads the note; the main view then passes the new version in. */
  onRefreshRequested: (noteId: string) => void | Promise<void>;
  /** A version taken in; `otherNote` when the pane moved to another note. */
  onTakenIn: (note: NoteDetail, otherNote: boolean) => void;
}

export interface NoteDocument {
  editor: Editor | null;
  /** The instance holds the open note: until then the pane shows no body. */
  ready: boolean;
}

/** The note an editor instance was built for, with the body it was built from. */
interface BuiltFor {
  id: string;
  body: string;
}

/**
 * Lets the schema's normalisation run now, while the note is taken in,
 * rather than inside the first command the user gives, where it would
 * change the document under a transaction already built.
 */
function settleDocument(editor: Editor): void {
  if (editor.isDestroyed) return;
  editor.view.dispatch(editor.state.tr.setMeta("addToHistory", false).setMeta("preventUpdate", true));
}

/**
 * Whether a note taken in takes the focus: only a note the user has just
 * made to write in, and only when nothing else holds the focus. Any other
 * note waits for the user to click or tab into its body: the list's first
 * note opened by itself after a sign-in or a deletion takes no keys typed
 * meanwhile; a note chosen in the list or the sidebar leaves the focus there,
 * so both columns can be walked by keyboard; a note shown again because the
 * search was cleared leaves it in the search box. Keys meant for anything
 * else never land in a patient's note.
 */
export function takesFocus(editor: Pick<Editor, "view">, enterBody: boolean): boolean {
  if (!enterBody) return false;
  const active = document.activeElement;
  if (active === null || active === document.body || active === document.documentElement) return true;
  return editor.view.dom.contains(active);
}

export function useTakeIn(options: TakeInOptions): NoteDocument {
  const { note, serverUrl, hold, save, links, reminders } = options;
  const { logger } = useServices();
  const hub = useRealtimeCommands();
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const { queue } = save;

  const seenInstance = useRef<Editor | null>(null);
  const stopWarming = useRef<() => void>(() => undefined);
  useEffect(() => () => stopWarming.current(), []);
  const builtFor = useRef(new WeakMap<Editor, BuiltFor>()).current;
  // The link's click runs long after this render: it reads the caller of the moment.
  const extensions = useMemo(
    () => [...buildExtensions({ onOpenNoteLink: (noteId) => optionsRef.current.onOpenNoteLink(noteId) }), LongDocument],
    [],
  );
  // Each note's instance starts empty and its body comes in with the take-in:
  // a document built before the view is placed in the page is drawn twice,
  // since placing it sets the node views again (seconds for a long note).
  const initial = useMemo<BuiltFor>(() => ({ id: note.id, body: "" }), [note.id]);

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
        handleDrop: (view, event) => optionsRef.current.handleDrop(view, event),
      },
      onBeforeCreate: ({ editor: created }) => builtFor.set(created, initial),
      // Only a change the root transaction made is an edit: the schema's own
      // normalisation (a trailing paragraph after a list, a table or an image)
      // arrives as an appended transaction and is no change of the user's.
      onUpdate: ({ transaction }) => {
        if (transaction.docChanged) queue.change();
      },
      onBlur: () => queue.blur(),
    },
    [note.id],
  );

  // Before the page is painted: the header, the tags and the document change in one frame.
  useLayoutEffect(() => {
    const built = editor ? builtFor.get(editor) : undefined;
    if (!editor || editor.isDestroyed || built?.id !== note.id) return;
    const newInstance = seenInstance.current !== editor;
    if (newInstance) {
      seenInstance.current = editor;
      hold.editor = editor;
      hold.note = { id: built.id, notebookId: note.notebook_id, title: note.title, tags: note.tags };
      hold.lastBody = built.body;
    }
    const step = takeIn({
      last: hold.version,
      note,
      dirty: queue.dirty,
      documentNoteId: hold.note?.id ?? null,
      lastBody: hold.lastBody,
      newInstance,
    });
    if (step.kind === "nothing") return;
    const sameNote = hold.version?.id === note.id;
    hold.version = { id: note.id, updated_at: note.updated_at };
    if (step.kind === "recordVersion") return;

    const fields = { body_md: note.body_md, title: note.title, tags: note.tags };
    save.takenIn(note.id, fields, !sameNote, { updated_at: note.updated_at, updated_by: note.updated_by_display_name ?? null });
    if (step.replaceDocument) {
      const started = performance.now();
      let converted = started;
      let parsed = started;
      let built = started;
      try {
        if (newInstance) {
          // The body a new instance was built for: no step the user could undo,
          // and the cursor where a document built with it would have it.
          // As setContent does, with the document read apart so the log can tell its time from the drawing's;
          // the stored text of its blocks is kept, so a save writes what the user did not touch as it was.
          const read = readDocument(note.body_md, serverUrl, editor.schema, () => markdownToHtml(note.body_md, serverUrl));
          converted = performance.now();
          const body = read.doc;
          hold.source = read.source;
          parsed = performance.now();
          editor
            .chain()
            .setMeta("addToHistory", false)
            .setMeta("preventUpdate", true)
            .command(({ tr }) => {
              drawFirstBlocksOnly(tr.replaceWith(0, tr.doc.content.size, body));
              return true;
            })
            .setTextSelection(0)
            .run();
          // The editor keeps the pane's scroll anchored to the element at its top, and the
          // empty document's paragraph lives on as one further down the new body: left
          // alone, another note opens scrolled by its first blocks, its heading cut off.
          const pane = editor.view.dom.closest(".editor-body");
          if (pane) pane.scrollTop = 0;
        } else {
          replaceDocument(editor, hold, note.body_md, serverUrl);
          converted = performance.now();
          parsed = converted;
        }
        built = performance.now();
      } catch (failure) {
        logger.warn("NoteEditor.takeIn", "editor.setContent skipped:", { noteId: note.id, error: describeFailure(failure) });
      }
      // How long a note's body takes to show, up to the frame that draws it (a task queued
      // from inside a frame runs after its paint): the measure of opening a long note.
      const shownId = note.id;
      const bodyLength = note.body_md.length;
      stopWarming.current();
      let stopped = false;
      stopWarming.current = () => {
        stopped = true;
      };
      requestAnimationFrame(() =>
        setTimeout(() => {
          logger.info("NoteEditor.takeIn", "body shown", {
            noteId: shownId,
            bodyLength,
            ms: Math.round(performance.now() - started),
            convertMs: Math.round(converted - started),
            buildMs: Math.round(built - converted),
            // Of the build, a new instance's reading of the HTML into a document (the rest draws it).
            parseMs: Math.round(parsed - converted),
            settleMs: Math.round(settled - built),
          });
          // Once the body is drawn: the rest of a long one comes into the layout, and
          // the first save converts only what the user changed.
          if (stopped) return;
          const stopShowing = showFarBlocksAfterPaint(editor);
          const stopWarm = warmInSlices(editor);
          stopWarming.current = () => {
            stopShowing();
            stopWarm();
          };
        }),
      );
    }
    hold.note = { id: note.id, notebookId: note.notebook_id, title: note.title, tags: note.tags };
    hold.lastBody = note.body_md;
    optionsRef.current.onTakenIn(note, !sameNote);
    if (!sameNote) {
      links.clear();
      reminders.clear();
    }
    reminders.load(note.id);
    links.load(note.id);
    settleDocument(editor);
    const settled = performance.now();
    if (step.cursorToEnd) {
      const frame = requestAnimationFrame(() => {
        if (editor.isDestroyed) return;
        // The selection first, then the focus: focusing the page's element runs a
        // transaction of its own at once, and one built before it would no longer match the document.
        editor.commands.setTextSelection(Selection.atEnd(editor.state.doc).from);
        if (takesFocus(editor, optionsRef.current.enterBody)) editor.view.focus();
      });
      return () => cancelAnimationFrame(frame);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor, note]);

  // Other users' changes to this note: taken in at once without edits, a
  // conflict for the user to settle with them.
  useEffect(
    () =>
      hub.subscribeNoteUpdated(note.id, (notice) => {
        if (notice.by_user_id === optionsRef.current.currentUserId) return;
        if (queue.dirty) {
          optionsRef.current.save.enterConflict({ by_display_name: notice.by_display_name, updated_at: notice.updated_at });
        } else {
          void optionsRef.current.onRefreshRequested(note.id);
        }
      }),
    [hub, queue, note.id],
  );

  return { editor, ready: editor !== null && builtFor.get(editor)?.id === note.id };
}
