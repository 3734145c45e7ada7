// The server's JSON records as the interface reads them. Field names are the
// server's (snake_case); nothing here is transformed.

export type Role = "admin" | "doctor" | "nurse" | "intake";
export type NotebookPermission = "owner" | "admin" | "write" | "read" | "limited";
export type NotebookGrant = "read" | "write" | "admin" | "limited";
export type NoteGrant = "read" | "write";

/** The server refuses shorter passwords (sign-up, password change, user edits) and backup passwords. */
export const MIN_PASSWORD_LENGTH = 8;

/** The media type of bytes whose type nobody told: an attachment dropped without one, a type that may not stand. */
export const UNKNOWN_MEDIA_TYPE = "application/octet-stream";

export interface OkReply {
  ok: true;
}

export interface Health {
  status: string;
}

export interface VersionInfo {
  name: string;
  version: string;
}

export interface MetaInfo {
  name: string;
  needs_bootstrap: boolean;
  user_count: number;
  version: string;
}

export interface AuthUser {
  id: string;
  email: string;
  display_name: string;
  role: Role;
}

export interface LoginResponse {
  token: string;
  expires_at: string;
  user: AuthUser;
}

export type BootstrapResponse = LoginResponse;

export interface BootstrapRequest {
  email: string;
  display_name: string;
  password: string;
}

export interface Notebook {
  id: number;
  name: string;
  owner_user_id: string | null;
  owner_display_name: string | null;
  patient_canonical_key: string | null;
  master_note_id: string | null;
  is_shared: boolean;
  created_at: string;
  note_count: number;
  my_permission: NotebookPermission;
}

export interface NoteListItem {
  id: string;
  notebook_id: number;
  title: string;
  created_at: string;
  updated_at: string;
  created_by_user_id: string | null;
  is_template: boolean;
  is_shared: boolean;
  is_deleted: boolean;
  /** The start of the body as stored (list routes only; older servers send none). */
  preview?: string;
}

/** A full note: the list item's fields (in a different order on the wire) plus body and tags. */
export interface Note extends NoteListItem {
  body: string;
  body_path: string;
  tags: string[];
  /** Who saved the current version; null when unknown (rows from before it was kept). */
  updated_by_display_name?: string | null;
}

export interface NotePage {
  notes: NoteListItem[];
  total: number;
}

export interface Attachment {
  id: number;
  note_id: string;
  filename: string | null;
  mime_type: string;
  size_bytes: number;
  hash: string;
  url: string;
}

export interface SearchHit {
  note_id: string;
  notebook_id: number;
  notebook_name: string;
  title: string;
  snippet: string;
  updated_at: string;
}

export interface SearchResults {
  hits: SearchHit[];
  query: string;
}

export interface TagCount {
  id: number;
  name: string;
  note_count: number;
}

export interface Peer {
  id: string;
  display_name: string;
  role: Role;
}

export interface CreateNotebookRequest {
  name: string;
  patient_canonical_key?: string | null;
  is_shared?: boolean;
}

export interface UpdateNotebookRequest {
  name?: string;
  is_shared?: boolean;
  master_note_id?: string | null;
  patient_canonical_key?: string | null;
}

export interface CreateNoteRequest {
  notebook_id: number;
  title: string;
  body?: string;
  tags?: string[];
  is_template?: boolean;
}

export interface UpdateNoteRequest {
  title?: string;
  body?: string;
  tags?: string[];
  is_template?: boolean;
  is_shared?: boolean;
  /** The note's `updated_at` the edits began from: refused with 409 once the note has moved on. */
  base_updated_at?: string;
}

export interface NotebookAclEntry {
  user_id: string;
  user_email: string;
  user_display_name: string;
  permission: NotebookGrant;
  granted_at: string;
}

export interface NoteAclEntry {
  user_id: string;
  user_email: string;
  user_display_name: string;
  permission: NoteGrant;
  granted_at: string;
  granted_by_user_id: string | null;
}

export interface Intake {
  id: string;
  status: "pending" | "applied";
  submitted_at: string;
  submitted_by_user_id: string | null;
  data: unknown;
  applied_at: string | null;
  applied_by_user_id: string | null;
  applied_to_notebook_id: number | null;
  applied_to_master_id: string | null;
  clinician_notes: string | null;
}

export interface ApplyIntakeRequest {
  notebook_name?: string;
  clinician_notes?: string;
}

export interface AdminUser {
  id: string;
  email: string;
  display_name: string;
  role: Role;
  active: boolean;
  created_at: string;
  last_login_at: string | null;
}

export interface CreateUserRequest {
  email: string;
  display_name: string;
  role: Role;
  password: string;
}

export interface UpdateUserRequest {
  display_name?: string | null;
  role?: Role | null;
  active?: boolean | null;
  password?: string | null;
}

export interface AuditEntry {
  id: number;
  ts: string;
  actor_user_id: string | null;
  actor_display_name: string | null;
  action: string;
  note_id: string | null;
  notebook_id: number | null;
  details: string | null;
  ip: string | null;
}

export interface AuditPage {
  entries: AuditEntry[];
  total: number;
}

export interface ChatHistoryMessage {
  id: string;
  from_user_id: string;
  from_display_name: string | null;
  to_user_id: string | null;
  body: string;
  sent_at: string;
  kind: "text" | "share";
  shared_target_kind: "note" | "notebook" | null;
  shared_target_id: string | null;
  shared_target_name: string | null;
  read_at: string | null;
}

export interface UploadEnexNotebookSummary {
  notebook_id: number;
  notebook_name: string;
  notes: number;
  is_patient_docket: boolean;
}

/** The server writes "pass1", "pass2", "pass2-routing", "pass2-insert" or "pass2-attachments" (a note stored without the attachments past its bound); older servers may leave it out. */
export interface UploadEnexErrorEntry {
  title: string;
  message: string;
  phase?: string;
}

/** The later fields are absent from older servers' replies; readers supply the defaults. */
export interface UploadEnexResponse {
  notebook_id: number;
  notebook_name: string;
  notes_imported: number;
  attachments_imported: number;
  errors: string[];
  error_details?: UploadEnexErrorEntry[];
  notebooks?: UploadEnexNotebookSummary[];
  templates_imported?: number;
  patient_notes_routed?: number;
  masters_generated?: number;
}

export type ImportPhase =
  | { kind: "uploading"; bytes_received: number }
  | { kind: "pass1"; titles_seen: number }
  | { kind: "pass2"; notes_processed: number; total: number }
  | { kind: "complete" }
  | { kind: "failed"; error: string };

export interface ImportJob {
  job_id: string;
  started_at: string;
  updated_at: string;
  completed_at: string | null;
  phase: ImportPhase;
  error_count: number;
  recent_errors: string[];
  summary: UploadEnexResponse | null;
}

/** Realtime frames the server sends (keys as the server writes them). */
export interface OnlineUser {
  user_id: string;
  display_name: string;
}

export type RealtimeServerMessage =
  | { type: "welcome"; user: AuthUser; online: OnlineUser[] }
  | { type: "presence.joined"; user_id: string; display_name: string }
  | { type: "presence.left"; user_id: string; display_name: string }
  | {
      type: "chat.msg";
      id: string;
      from: OnlineUser;
      to: string | null;
      body: string;
      sent_at: string;
      kind: "text" | "share";
      shared_target_kind?: "note" | "notebook";
      shared_target_id?: string;
      shared_target_name?: string;
    }
  | { type: "chat.read"; by_user_id: string; with_user_id: string | null; up_to_sent_at: string }
  | { type: "note.updated"; note_id: string; by_user_id: string; by_display_name: string; updated_at: string; title: string }
  | { type: "pong" }
  | { type: "error"; code: string; message: string };
