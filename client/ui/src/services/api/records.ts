// The records the screens use, made from the server's. Fields are copied one
// by one, so nothing the server adds later leaks into a screen unnoticed.

import type {
  Attachment,
  Note,
  NoteAclEntry,
  Notebook,
  NotebookAclEntry,
  NotebookPermission,
  NoteListItem,
  SearchHit,
  TagCount,
} from "../rest/wire";

export interface NotebookSummary {
  id: number;
  name: string;
  note_count: number;
  master_note_id: string | null;
  owner_user_id: string | null;
  owner_display_name: string | null;
  patient_canonical_key: string | null;
  is_shared: boolean;
  created_at: string;
  my_permission: NotebookPermission;
}

export interface NoteSummary {
  id: string;
  title: string;
  /** The server's marked excerpt for a search hit; "" in plain lists. */
  snippet: string;
  /** The start of the body as stored, for plain lists; "" for search hits and empty bodies. */
  preview: string;
  updated_at: string;
  notebook_id: number;
  notebook_name: string;
  thumbnail_rel_path: string | null;
  thumbnail_mime: string | null;
  reminder_at: string | null;
  is_template: boolean;
}

export interface AttachmentRef {
  hash: string;
  mime_type: string;
  filename: string | null;
  /** "att://<id>": how bodies and exports refer to a server attachment. */
  rel_path: string;
  size_bytes: number;
  server_id: number;
}

export interface NoteDetail {
  id: string;
  title: string;
  body_md: string;
  notebook_id: number;
  notebook_name: string;
  tags: string[];
  created_at: string;
  updated_at: string;
  attachments: AttachmentRef[];
  is_template: boolean;
  /** Who saved the current version, when the server says (older servers do not). */
  updated_by_display_name?: string | null;
}

export interface TemplateSummary {
  id: string;
  title: string;
  snippet: string;
  thumbnail_rel_path: string | null;
  thumbnail_mime: string | null;
  updated_at: string;
}

export type TagLine = TagCount;

/** Labels a docket id: its cached name or "Notebook #<id>". */
export type NotebookLabel = (notebookId: number) => string;

export function toNotebookSummary(notebook: Notebook): NotebookSummary {
  return {
    id: notebook.id,
    name: notebook.name,
    note_count: notebook.note_count,
    master_note_id: notebook.master_note_id,
    owner_user_id: notebook.owner_user_id,
    owner_display_name: notebook.owner_display_name,
    patient_canonical_key: notebook.patient_canonical_key,
    is_shared: notebook.is_shared,
    created_at: notebook.created_at,
    my_permission: notebook.my_permission,
  };
}

export function noteSummaryFromListItem(item: NoteListItem, label: NotebookLabel): NoteSummary {
  return {
    id: item.id,
    title: item.title,
    snippet: "",
    preview: item.preview ?? "",
    updated_at: item.updated_at,
    notebook_id: item.notebook_id,
    notebook_name: label(item.notebook_id),
    thumbnail_rel_path: null,
    thumbnail_mime: null,
    reminder_at: null,
    is_template: item.is_template,
  };
}

export function noteSummaryFromSearchHit(hit: SearchHit): NoteSummary {
  return {
    id: hit.note_id,
    title: hit.title,
    snippet: hit.snippet,
    preview: "",
    updated_at: hit.updated_at,
    notebook_id: hit.notebook_id,
    notebook_name: hit.notebook_name,
    thumbnail_rel_path: null,
    thumbnail_mime: null,
    reminder_at: null,
    is_template: false,
  };
}

export function toAttachmentRef(attachment: Attachment): AttachmentRef {
  return {
    hash: attachment.hash,
    mime_type: attachment.mime_type,
    filename: attachment.filename,
    rel_path: `att://${attachment.id}`,
    size_bytes: attachment.size_bytes,
    server_id: attachment.id,
  };
}

export function toNoteDetail(note: Note, attachments: Attachment[], label: NotebookLabel): NoteDetail {
  return {
    id: note.id,
    title: note.title,
    body_md: note.body,
    notebook_id: note.notebook_id,
    notebook_name: label(note.notebook_id),
    tags: note.tags,
    created_at: note.created_at,
    updated_at: note.updated_at,
    attachments: attachments.map(toAttachmentRef),
    is_template: note.is_template,
    updated_by_display_name: note.updated_by_display_name ?? null,
  };
}

export function toTemplateSummary(item: NoteListItem): TemplateSummary {
  return {
    id: item.id,
    title: item.title,
    snippet: "",
    thumbnail_rel_path: null,
    thumbnail_mime: null,
    updated_at: item.updated_at,
  };
}

export function toTagLine(tag: TagCount): TagLine {
  return { id: tag.id, name: tag.name, note_count: tag.note_count };
}

export function toNotebookAclEntry(entry: NotebookAclEntry): NotebookAclEntry {
  return {
    user_id: entry.user_id,
    user_email: entry.user_email,
    user_display_name: entry.user_display_name,
    permission: entry.permission,
    granted_at: entry.granted_at,
  };
}

export function toNoteAclEntry(entry: NoteAclEntry): NoteAclEntry {
  return { ...toNotebookAclEntry(entry), permission: entry.permission, granted_by_user_id: entry.granted_by_user_id };
}
