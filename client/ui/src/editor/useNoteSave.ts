// The open note's saving: the autosave queue, the fields being edited, the
// drafts kept on this computer until the server holds them, the state of a
// save that did not go through, and the conflict with another user's
// version. Leaving the note starts its pending save at once (or keeps the
// user's text as a conflicting copy); see saveQueue.ts and drafts.ts.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { NoteChanged } from "../services/api";
import { describeFailure } from "../services/logger";
import { useRealtimeStatus } from "../shared/realtimeContext";
import { useServices } from "../shared/services";
import { parseServerTime } from "../services/time/serverTime";
import type { Conflict } from "./ConflictBanner";
import type { NewerVersion } from "./DraftOffer";
import { documentMarkdown } from "./documentMarkdown";
import { draftStore, pageStorage, type Draft, type DraftStore } from "./drafts";
import { editorHolding, type EditorHold } from "./editorHold";
import { replaceDocument } from "./sourceDocument";
import { addLeaveGuard } from "./leaveGuard";
import { saveProblemOf, type SaveProblem } from "./saveProblem";
import { SaveQueue, UNCHANGED, windowTimer, type SaveSnapshot, type SaveStatus, type SaveTimer } from "./saveQueue";

/** The fields a save sends. */
export interface NoteFields {
  title: string;
  body_md: string;
  tags: string[];
}

/** A save as sent: the fields with the version the edits began from, when known. */
export interface SaveRequest extends NoteFields {
  base_updated_at?: string;
}

export interface ConflictingCopy extends NoteFields {
  noteId: string;
  notebookId: number;
}

export interface NoteSaveOptions {
  hold: EditorHold;
  /** The open note; its id ends one stretch of editing and starts the next. */
  noteId: string;
  initialTitle: string;
  initialTags: string[];
  serverUrl: string;
  currentUserId: string;
  /**
   * Saves the note named; resolves with the version the server made of it,
   * fails on error (NoteChanged when the note moved on past the base).
   */
  onSave: (noteId: string, fields: SaveRequest) => Promise<{ updated_at: string }>;
  onConflictingCopy: (copy: ConflictingCopy) => Promise<void>;
  onSaveProblem?: (problem: SaveProblem | null) => void;
  /** After the server took a save of the note still open. */
  onSaved: (saved: SaveSnapshot) => void;
  timer?: SaveTimer;
}

export interface NoteSave {
  queue: SaveQueue;
  status: SaveStatus;
  problem: SaveProblem | null;
  title: string;
  tags: string[];
  /** The user's edits of the title and tags: they count as changes. */
  setTitle: (value: string) => void;
  setTags: (value: string[]) => void;
  conflict: Conflict | null;
  /** Another user saved the note under the user's edits: autosave stops until the user chooses. */
  enterConflict: (conflict: Conflict) => void;
  keepEditing: () => void;
  /** Drops the user's edits for the other version; resumes once `reload` settled. */
  reloadTheirs: (reload: () => void | Promise<void>) => Promise<void>;
  offeredDraft: Draft | null;
  /** Set when the offered draft began before the note's current version: it is restored only as a copy. */
  offeredNewer: NewerVersion | null;
  restoreDraft: (draft: Draft) => void;
  discardDraft: (draft: Draft) => void;
  /** A version of the note taken in: its fields are what the server holds now, saved at `version`. */
  takenIn: (noteId: string, fields: NoteFields, otherNote: boolean, version: SavedVersion) => void;
  drafts: DraftStore;
}

/** When the version taken in was saved, and by whom when the server says. */
export interface SavedVersion {
  updated_at: string;
  updated_by?: string | null;
}

/**
 * The version the note holds when it is newer than the one a draft's edits
 * began from; null when the draft began from it. A draft whose start is not
 * known counts as older: it is never put over a version it may not have seen.
 */
export function newerThanDraft(draft: Pick<Draft, "baseUpdatedAt">, version: SavedVersion): NewerVersion | null {
  const current = parseServerTime(version.updated_at);
  const base = parseServerTime(draft.baseUpdatedAt);
  if (current === null) return null;
  if (base !== null && current.getTime() <= base.getTime()) return null;
  return { by: version.updated_by ?? null, at: current };
}

function sameTags(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((tag, index) => tag === b[index]);
}

function sameFields(a: NoteFields, b: NoteFields): boolean {
  return a.body_md === b.body_md && a.title === b.title && sameTags(a.tags, b.tags);
}

/** A version of a note the user's edits build on, with its fields when known. */
interface KnownVersion {
  updated_at: string;
  fields: NoteFields | null;
}

/** Who is named when the server does not say who saved a version. */
export const UNNAMED_SAVER = "A colleague";

function sameStatus(a: SaveStatus, b: SaveStatus): boolean {
  return a.saving === b.saving && a.unsaved === b.unsaved && a.justSaved === b.justSaved;
}

export function useNoteSave(options: NoteSaveOptions): NoteSave {
  const { hold, noteId, serverUrl, currentUserId } = options;
  const { logger } = useServices();
  const realtimeStatus = useRealtimeStatus();
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const [title, setTitleState] = useState(options.initialTitle);
  const [tags, setTagsState] = useState(options.initialTags);
  // Read by the save and the leave at the moment they run.
  const titleRef = useRef(options.initialTitle);
  const tagsRef = useRef(options.initialTags);
  const showFields = useCallback((nextTitle: string, nextTags: string[]) => {
    titleRef.current = nextTitle;
    setTitleState(nextTitle);
    tagsRef.current = nextTags;
    setTagsState(nextTags);
  }, []);

  const drafts = useMemo(() => draftStore(pageStorage(), serverUrl, currentUserId), [serverUrl, currentUserId]);
  const draftsRef = useRef(drafts);
  draftsRef.current = drafts;
  const [offeredDraft, setOfferedDraft] = useState<Draft | null>(null);
  const [offeredNewer, setOfferedNewer] = useState<NewerVersion | null>(null);

  const [problem, setProblemState] = useState<SaveProblem | null>(null);
  const problemRef = useRef<SaveProblem | null>(null);
  const setProblem = useCallback((next: SaveProblem | null) => {
    if (problemRef.current?.text === next?.text) return;
    problemRef.current = next;
    setProblemState(next);
    optionsRef.current.onSaveProblem?.(next);
  }, []);

  const [conflict, setConflict] = useState<Conflict | null>(null);
  const conflictRef = useRef<Conflict | null>(null);
  const showConflict = useCallback((next: Conflict | null) => {
    conflictRef.current = next;
    setConflict(next);
  }, []);

  /** The fields the server holds for the open note, as last taken in or saved. */
  const serverFields = useRef<NoteFields | null>(null);

  /**
   * Per note, the version the user's edits build on: taken in, saved by
   * this editor, or accepted with "Keep editing". Every save sends it, so
   * the server never takes edits over a version the user has not seen
   * (a colleague's save during an outage, a notice that never arrived).
   * Kept beside the queue, not read from the hold: a follow-up save starts
   * as soon as the save before it settles, before the page is drawn again.
   */
  const known = useRef(new Map<string, KnownVersion>()).current;

  /**
   * One save with the version it builds on. A newer version whose text,
   * title and tags are those the edits began from changed only a mark (a
   * template flag, a share): the save goes out once more on it. Any other
   * newer version fails the save with NoteChanged.
   */
  const send = useCallback(
    async ({ noteId: savedId, title: savedTitle, body_md, tags: savedTags }: SaveSnapshot): Promise<void> => {
      const fields: NoteFields = { title: savedTitle, body_md, tags: [...savedTags] };
      const base = known.get(savedId);
      const request = (from: string | undefined) =>
        optionsRef.current.onSave(savedId, from === undefined ? fields : { ...fields, base_updated_at: from });
      let saved: { updated_at: string };
      try {
        saved = await request(base?.updated_at);
      } catch (failure) {
        const marksOnly = failure instanceof NoteChanged && base?.fields != null && sameFields(failure.current, base.fields);
        if (!marksOnly) throw failure;
        saved = await request(failure.current.updated_at);
      }
      known.set(savedId, { updated_at: saved.updated_at, fields });
    },
    [known],
  );

  /**
   * The open note's fields as they stand, kept as a draft before anything is
   * sent: a save that never arrives leaves them here. Null when they equal
   * what the server holds.
   */
  const keepDraft = useCallback((): SaveSnapshot | null => {
    const held = hold.note;
    const editor = held ? editorHolding(hold, held.id) : null;
    if (!editor || !held) return null;
    const fields = { body_md: documentMarkdown(editor.state.doc, editor.schema, hold.source), title: titleRef.current, tags: tagsRef.current };
    if (serverFields.current && sameFields(fields, serverFields.current)) return null;
    // The title as typed: the server refuses a blank one, and that refusal is the user's to see.
    const snapshot = { noteId: held.id, title: fields.title, body_md: fields.body_md, tags: [...fields.tags] };
    draftsRef.current.write({
      ...snapshot,
      notebookId: held.notebookId,
      keptAt: Date.now(),
      baseUpdatedAt: known.get(held.id)?.updated_at ?? (hold.version?.id === held.id ? hold.version.updated_at : ""),
    });
    return snapshot;
  }, [hold, known]);

  const [status, setStatus] = useState<SaveStatus>({ saving: false, unsaved: false, justSaved: false });
  const saveTimes = useRef(new WeakMap<SaveSnapshot, { started: number; taken: number }>()).current;
  const queueRef = useRef<SaveQueue | null>(null);
  if (queueRef.current === null) {
    queueRef.current = new SaveQueue({
      timer: options.timer ?? windowTimer,
      snapshot: () => {
        const held = hold.note;
        if (!held || !editorHolding(hold, held.id)) return null;
        if (!queueRef.current!.dirty && titleRef.current === held.title) return null;
        const started = performance.now();
        const snapshot = keepDraft();
        if (!snapshot) return UNCHANGED;
        hold.lastBody = snapshot.body_md;
        saveTimes.set(snapshot, { started, taken: performance.now() });
        return snapshot;
      },
      save: (snapshot) => send(snapshot),
      onSaved: (snapshot, current) => {
        // How long a save takes, for a note of which size: the text itself never goes to the log.
        const times = saveTimes.get(snapshot);
        if (times) {
          logger.info("NoteEditor.save", "saved", {
            noteId: snapshot.noteId,
            bodyLength: snapshot.body_md.length,
            takeMs: Math.round(times.taken - times.started),
            ms: Math.round(performance.now() - times.started),
          });
        }
        draftsRef.current.removeIfSaved(snapshot.noteId, snapshot);
        if (current) {
          serverFields.current = { body_md: snapshot.body_md, title: snapshot.title, tags: snapshot.tags };
          setProblem(null);
          optionsRef.current.onSaved(snapshot);
        }
      },
      onFailed: (failure, snapshot) => {
        if (failure instanceof NoteChanged) {
          // The edits stay in their draft; a note left meanwhile offers it on its next opening, beside the newer version.
          logger.info("NoteEditor.save", "the note changed after the edits began", { noteId: snapshot.noteId });
          if (hold.note?.id === snapshot.noteId) {
            enterConflictRef.current({ by_display_name: failure.current.updated_by_display_name ?? UNNAMED_SAVER, updated_at: failure.current.updated_at });
          }
          return;
        }
        logger.error("NoteEditor.save", "save failed", { noteId: snapshot.noteId, error: describeFailure(failure) });
        if (hold.note?.id === snapshot.noteId) setProblem(saveProblemOf(failure, { id: snapshot.noteId, title: snapshot.title }));
      },
      // Drawn again only when the status itself changed: each keystroke reports one.
      onStatus: (next) => setStatus((shown) => (sameStatus(shown, next) ? shown : next)),
    });
  }
  const queue = queueRef.current;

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
    const held = hold.note;
    const editor = held ? editorHolding(hold, held.id) : null;
    if (!held || !editor) return Promise.resolve();
    conflictRef.current = null;
    const copy: ConflictingCopy = {
      noteId: held.id,
      notebookId: held.notebookId,
      title: titleRef.current,
      body_md: documentMarkdown(editor.state.doc, editor.schema, hold.source),
      tags: [...tagsRef.current],
    };
    draftsRef.current.write({ ...copy, keptAt: Date.now(), baseUpdatedAt: hold.version?.updated_at ?? "" });
    queue.discardEdits();
    return optionsRef.current.onConflictingCopy(copy).then(
      () => draftsRef.current.removeIfSaved(copy.noteId, copy),
      (failure: unknown) => logger.error("NoteEditor.conflictingCopy", "failed; the draft stays", { noteId: copy.noteId, error: describeFailure(failure) }),
    );
  }, [queue, hold, logger]);
  const leaveRef = useRef(leave);
  leaveRef.current = leave;

  // A layout effect: its cleanup runs while the left note's editor still lives.
  useLayoutEffect(() => () => void leaveRef.current(), [queue, noteId]);
  useEffect(() => addLeaveGuard(() => leaveRef.current()), []);

  // The page going away without the shell asking first (a reload, a browser
  // tab closed): the edits are kept on this computer, nothing is sent.
  useEffect(() => {
    const keep = () => {
      if (queue.dirty) keepDraft();
    };
    window.addEventListener("pagehide", keep);
    return () => window.removeEventListener("pagehide", keep);
  }, [queue, keepDraft]);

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

  const takenIn = (takenId: string, fields: NoteFields, otherNote: boolean, version: SavedVersion) => {
    known.set(takenId, { updated_at: version.updated_at, fields });
    showFields(fields.title, fields.tags);
    queue.takenIn(!otherNote);
    serverFields.current = fields;
    showConflict(null);
    if (!otherNote) return;
    setProblem(null);
    const kept = drafts.read(takenId);
    const keptIsStored = kept !== null && sameFields(kept, fields);
    if (kept && keptIsStored) drafts.remove(kept.noteId);
    const offered = kept && !keptIsStored ? kept : null;
    setOfferedDraft(offered);
    setOfferedNewer(offered ? newerThanDraft(offered, version) : null);
  };

  /**
   * A draft older than the note's version, kept as a new note beside it
   * through the conflicting copy's road; the note itself is not touched.
   * A copy that fails leaves the draft and its offer.
   */
  const restoreAsCopy = (draft: Draft) => {
    const copy: ConflictingCopy = { noteId: draft.noteId, notebookId: draft.notebookId, title: draft.title, body_md: draft.body_md, tags: [...draft.tags] };
    const newer = offeredNewer;
    setOfferedDraft(null);
    setOfferedNewer(null);
    void optionsRef.current.onConflictingCopy(copy).then(
      () => draftsRef.current.removeIfSaved(copy.noteId, copy),
      (failure: unknown) => {
        logger.error("NoteEditor.conflictingCopy", "failed; the draft stays", { noteId: copy.noteId, error: describeFailure(failure) });
        if (hold.note?.id !== copy.noteId) return;
        setOfferedDraft(draft);
        setOfferedNewer(newer);
      },
    );
  };

  /** The kept draft back into the editor, as the user's edits: saved by the autosave. */
  const restoreDraft = (draft: Draft) => {
    if (offeredNewer) {
      restoreAsCopy(draft);
      return;
    }
    setOfferedDraft(null);
    const editor = editorHolding(hold, draft.noteId);
    if (!editor) return;
    replaceDocument(editor, hold, draft.body_md, serverUrl);
    showFields(draft.title, draft.tags);
    queue.change();
  };

  const discardDraft = (draft: Draft) => {
    drafts.remove(draft.noteId);
    setOfferedDraft(null);
    setOfferedNewer(null);
  };

  const enterConflict = (next: Conflict) => {
    queue.suspend();
    showConflict(next);
  };
  const enterConflictRef = useRef(enterConflict);
  enterConflictRef.current = enterConflict;

  /** The user's version is to stand over theirs: the next save builds on it. */
  const keepEditing = () => {
    const settled = conflictRef.current;
    if (settled) known.set(noteId, { updated_at: settled.updated_at, fields: null });
    showConflict(null);
    queue.resume();
  };

  const reloadTheirs = async (reload: () => void | Promise<void>) => {
    conflictRef.current = null;
    queue.discardEdits();
    drafts.remove(noteId);
    await reload();
    setConflict(null);
    queue.resume();
  };

  return {
    queue,
    status,
    problem,
    title,
    tags,
    setTitle,
    setTags,
    conflict,
    enterConflict,
    keepEditing,
    reloadTheirs,
    offeredDraft,
    offeredNewer,
    restoreDraft,
    discardDraft,
    takenIn,
    drafts,
  };
}
