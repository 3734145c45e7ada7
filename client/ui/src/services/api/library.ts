// Dockets, notes, attachments and templates. Members whose arguments carry
// patient names, titles, bodies, tags, search text or file names log them
// only as "<redacted>" when they fail.

import { loggedCall, logger } from "../logger";
import { ApiRequestError } from "../rest/ApiRequestError";
import type { UpdateNotebookRequest } from "../rest/wire";
import { target, type FacadeContext } from "./context";
import { derivedTitle } from "./derivedTitle";
import { NoteChanged } from "./noteChanged";
import {
  noteSummaryFromListItem,
  noteSummaryFromSearchHit,
  toNoteDetail,
  toNotebookSummary,
  toTagLine,
  toTemplateSummary,
  type NoteDetail,
  type NotebookSummary,
  type NoteSummary,
  type TagLine,
  type TemplateSummary,
} from "./records";

export const DEFAULT_SEARCH_LIMIT = 100;
export const DEFAULT_NOTEBOOK_LIMIT = 200;
export const DEFAULT_RECENT_LIMIT = 50;

export interface NoteFilter {
  notebook_id?: number | null;
  search?: string | null;
  templates_only?: boolean | null;
  limit?: number | null;
  /** The sidebar's tag: the search, docket or recent list holds only notes carrying it. */
  tag_id?: number | null;
}

/** The fields an edit of an open note sends, with the version its edits began from when known. */
export interface NoteEdit {
  title: string;
  body_md: string;
  tags: string[];
  base_updated_at?: string;
}

export interface SaveNoteInput {
  id?: string | null;
  notebook_id: number;
  title: string;
  body_md: string;
  tags: string[];
  /** Read only when creating: a template is created as one in the same request. */
  is_template?: boolean;
  /**
   * Read only when creating: names this create to the server, so sending it
   * again (a retry of the same draft) answers the note already made. A fresh
   * key is made when none is given.
   */
  create_key?: string;
}

export interface NewAttachment {
  note_id: string;
  /** The file as the page got it (a chosen or dropped File): sent from disk, never read here. */
  file: Blob;
  mime_type: string;
  filename?: string | null;
}

/**
 * The largest attachment the server takes: its request-body limit, which
 * bounds every upload (the upload route has no limit of its own). A larger
 * file would be sent whole only to fail at the end.
 */
export const MAX_ATTACHMENT_BYTES = 53_687_091_200;
/** The limit as people read it, in the binary unit it is a whole number of. */
export const MAX_ATTACHMENT_TEXT = `${MAX_ATTACHMENT_BYTES / 2 ** 30} GiB`;

/** A file over the server's limit, refused before a byte of it is read or sent. */
export class AttachmentTooLarge extends Error {
  readonly size: number;

  constructor(size: number) {
    // No file name: failures are logged, and a name may be a patient's.
    super(`the file is larger than the server takes (at most ${MAX_ATTACHMENT_TEXT})`);
    this.name = "AttachmentTooLarge";
    this.size = size;
  }
}

export type OnUploadProgress = (sent: number, total: number) => void;

export interface AddedAttachment {
  hash: string;
  rel_path: string;
  mime_type: string;
  size_bytes: number;
}

export interface FromTemplateInput {
  template_id: string;
  notebook_id: number;
  title?: string | null;
}

export interface BulkDeleteResult {
  deleted: number;
  /** In input order; docket ids as text. */
  failed: string[];
}

const ATTACHMENT_REF = /^(?:att:\/\/)?(\d+)$/;

/** One request after the other; a failure is recorded and the loop goes on. */
async function deleteEach<Id>(ids: readonly Id[], remove: (id: Id) => Promise<unknown>): Promise<BulkDeleteResult> {
  const result: BulkDeleteResult = { deleted: 0, failed: [] };
  for (const id of ids) {
    try {
      await remove(id);
      result.deleted += 1;
    } catch {
      result.failed.push(String(id));
    }
  }
  return result;
}

export function libraryMembers({ rest, store }: FacadeContext) {
  const names = store.notebookNameCache;
  const label = (id: number) => store.notebookLabel(id);
  const c = () => store.connection();

  const listNotebooks = loggedCall(target("listNotebooks"), async (): Promise<NotebookSummary[]> => {
    const notebooks = await rest.listNotebooks(c());
    for (const notebook of notebooks) names.set(notebook.id, notebook.name);
    return notebooks.map(toNotebookSummary);
  });

  /** `signal` ends a search a newer one replaced (the server stops its work when the client hangs up). */
  async function listNotes(filter: NoteFilter = {}, options: { signal?: AbortSignal } = {}): Promise<NoteSummary[]> {
    if (filter.templates_only === true) {
      return (await rest.listTemplates(c())).map((item) => noteSummaryFromListItem(item, label));
    }
    const tag = filter.tag_id ?? undefined;
    const search = filter.search ?? "";
    if (search.trim() !== "") {
      const limit = filter.limit ?? DEFAULT_SEARCH_LIMIT;
      const results = options.signal
        ? await rest.search(c(), search, limit, 0, tag, { signal: options.signal })
        : await rest.search(c(), search, limit, 0, ...(tag === undefined ? [] : [tag]));
      // A hit carries no template flag; it is listed as an ordinary note.
      return results.hits.map(noteSummaryFromSearchHit);
    }
    const page =
      filter.notebook_id !== undefined && filter.notebook_id !== null
        ? await rest.listNotesInNotebook(c(), filter.notebook_id, { limit: filter.limit ?? DEFAULT_NOTEBOOK_LIMIT, ...(tag === undefined ? {} : { tag }) })
        : await rest.listRecentNotes(c(), filter.limit ?? DEFAULT_RECENT_LIMIT, ...(tag === undefined ? [] : [{ tag }]));
    return page.notes.filter((item) => !item.is_template).map((item) => noteSummaryFromListItem(item, label));
  }

  return {
    listNotebooks,
    listTags: loggedCall(target("listTags"), async (): Promise<TagLine[]> => (await rest.listTags(c())).map(toTagLine)),
    listNotes: loggedCall(target("listNotes"), listNotes, { redactArgs: true }),

    /** Lists the dockets first when no name is known, so the note carries its docket's name. */
    getNote: loggedCall(target("getNote"), async (id: string): Promise<NoteDetail> => {
      if (names.size === 0) await listNotebooks();
      const note = await rest.getNote(c(), id);
      const attachments = await rest.listNoteAttachments(c(), id);
      return toNoteDetail(note, attachments, label);
    }),

    saveNote: loggedCall(
      target("saveNote"),
      async ({ id, notebook_id, title, body_md, tags, is_template, create_key }: SaveNoteInput): Promise<string> => {
        if (id) return (await rest.updateNote(c(), id, { title, body: body_md, tags })).id;
        const request = { notebook_id, title, body: body_md, tags, ...(is_template === true ? { is_template: true } : {}) };
        const key = create_key ?? crypto.randomUUID();
        try {
          return (await rest.createNote(c(), request, key)).id;
        } catch (failure) {
          // No reply at all: the create may have been made. Sent once more
          // under the same key, it answers that note instead of a second one.
          if (failure instanceof ApiRequestError) throw failure;
          return (await rest.createNote(c(), request, key)).id;
        }
      },
      { redactArgs: true },
    ),
    /**
     * An edit of an existing note; answers the server's own record of it
     * (its `updated_at`), so the caller needs no read after the write. With
     * `base_updated_at` (the version the edits began from) the server takes
     * it only while that is still the note's version; otherwise this throws
     * NoteChanged with the note as it stands now.
     */
    saveNoteEdit: loggedCall(
      target("saveNoteEdit"),
      async (id: string, { title, body_md, tags, base_updated_at }: NoteEdit): Promise<{ id: string; updated_at: string }> => {
        try {
          const reply = await rest.updateNote(c(), id, { title, body: body_md, tags, ...(base_updated_at !== undefined ? { base_updated_at } : {}) });
          return { id: reply.id, updated_at: reply.updated_at };
        } catch (failure) {
          if (!(failure instanceof ApiRequestError && failure.status === 409 && base_updated_at !== undefined)) throw failure;
          const now = await rest.getNote(c(), id);
          throw new NoteChanged(id, {
            title: now.title,
            body_md: now.body,
            tags: now.tags,
            updated_at: now.updated_at,
            updated_by_display_name: now.updated_by_display_name ?? null,
          });
        }
      },
      { redactArgs: true },
    ),
    deleteNote: loggedCall(target("deleteNote"), async (id: string): Promise<void> => {
      await rest.deleteNote(c(), id);
    }),

    createNotebook: loggedCall(
      target("createNotebook"),
      async (name: string, options: unknown = null): Promise<NotebookSummary> => {
        const isShared =
          typeof options === "object" && options !== null && "is_shared" in options
            ? Boolean((options as { is_shared: unknown }).is_shared)
            : false;
        const notebook = await rest.createNotebook(c(), { name, is_shared: isShared });
        names.set(notebook.id, notebook.name);
        logger.info(target("createNotebook"), "notebook created", { id: notebook.id, is_shared: notebook.is_shared });
        return toNotebookSummary(notebook);
      },
      { redactArgs: true },
    ),
    deleteNotebook: loggedCall(target("deleteNotebook"), async (id: number): Promise<number> => {
      await rest.deleteNotebook(c(), id);
      names.delete(id);
      return id;
    }),
    /** The screens send {name}; the patch goes to the server as given. */
    updateNotebook: loggedCall(
      target("updateNotebook"),
      async (id: number, patch: UpdateNotebookRequest): Promise<void> => {
        const notebook = await rest.updateNotebook(c(), id, patch);
        if ("name" in patch) names.set(notebook.id, notebook.name);
        logger.info(target("updateNotebook"), "notebook patched", { id, fields: Object.keys(patch) });
      },
      { redactArgs: true },
    ),
    deleteNotesBulk: (ids: readonly string[]) => deleteEach(ids, (id) => rest.deleteNote(c(), id)),
    /** Leaves the name cache alone; the next docket listing corrects it. */
    deleteNotebooksBulk: (ids: readonly number[]) => deleteEach(ids, (id) => rest.deleteNotebook(c(), id)),

    /**
     * The attachment's bytes, 0–255 each; ref is "att://<id>" or the id alone.
     * A byte array, not a list of numbers: 20 million numbers made only to be read back out.
     */
    readAttachment: loggedCall(target("readAttachment"), async (ref: string): Promise<Uint8Array> => {
      const match = ATTACHMENT_REF.exec(ref);
      if (!match) throw new Error(`unsupported attachment ref: ${ref}`);
      const blob = await rest.downloadAttachment(c(), Number(match[1]));
      return new Uint8Array(await blob.arrayBuffer());
    }),
    addAttachment: loggedCall(
      target("addAttachment"),
      async ({ note_id, file, mime_type, filename }: NewAttachment, onProgress?: OnUploadProgress): Promise<AddedAttachment> => {
        if (file.size > MAX_ATTACHMENT_BYTES) throw new AttachmentTooLarge(file.size);
        // A slice names the same bytes under the type to send; nothing is copied.
        const typed = file.type === mime_type ? file : file.slice(0, file.size, mime_type);
        const attachment = await rest.uploadAttachment(c(), note_id, typed, filename || "upload", onProgress);
        return {
          hash: attachment.hash,
          rel_path: `att://${attachment.id}`,
          mime_type: attachment.mime_type,
          size_bytes: attachment.size_bytes,
        };
      },
      { redactArgs: true },
    ),

    setTemplateFlag: async (id: string, flag: boolean): Promise<void> => {
      await rest.updateNote(c(), id, { is_template: flag });
    },
    listTemplates: async (): Promise<TemplateSummary[]> => (await rest.listTemplates(c())).map(toTemplateSummary),
    /** now sets the day of a derived title. */
    createFromTemplate: async ({ template_id, notebook_id, title }: FromTemplateInput, now: Date = new Date()): Promise<string> => {
      const [template, notebook] = await Promise.all([rest.getNote(c(), template_id), rest.getNotebook(c(), notebook_id)]);
      const given = title?.trim() ?? "";
      const note = await rest.createNote(c(), {
        notebook_id,
        title: given !== "" ? given : derivedTitle(template.title, notebook.patient_canonical_key, now),
        body: template.body,
        tags: template.tags,
        is_template: false,
      });
      return note.id;
    },
    ensurePatientMaster: loggedCall(target("ensurePatientMaster"), async (notebookId: number): Promise<string> => {
      return (await rest.ensurePatientMaster(c(), notebookId)).id;
    }),
  };
}
