// One entry per server call. The table holds no state: each entry takes the
// connection to use, so the facade, the admin console and the realtime client
// can all call it. Note ids and job ids are percent-encoded because they come
// from outside the server's own numbering; docket and user ids are inserted as
// the server issued them.

import { apiRequest, type ServerConnection } from "./apiRequest";
import { ApiRequestError } from "./ApiRequestError";
import type {
  AdminUser,
  ApplyIntakeRequest,
  Attachment,
  AuditPage,
  AuthUser,
  BootstrapRequest,
  BootstrapResponse,
  ChatHistoryMessage,
  CreateNotebookRequest,
  CreateNoteRequest,
  CreateUserRequest,
  Health,
  ImportJob,
  Intake,
  LoginResponse,
  MetaInfo,
  Note,
  NoteAclEntry,
  NoteGrant,
  Notebook,
  NotebookAclEntry,
  NotebookGrant,
  NotePage,
  NoteListItem,
  OkReply,
  Peer,
  SearchResults,
  TagCount,
  UpdateNotebookRequest,
  UpdateNoteRequest,
  UpdateUserRequest,
  UploadEnexResponse,
  VersionInfo,
} from "./wire";

export interface NoteListOptions {
  limit?: number;
  offset?: number;
  includeDeleted?: boolean;
  /** A tag id: only the notes carrying that tag. */
  tag?: number;
}

export interface AuditOptions {
  limit?: number;
  offset?: number;
  action?: string;
  actor?: string;
}

export interface ChatHistoryOptions {
  with?: string | null;
  limit?: number;
}

export interface ImportEnexOptions {
  filename?: string;
  notebookName?: string;
  jobId?: string;
}

/** Job ids the server may see in the query: ASCII letters, digits and "-". */
const SAFE_JOB_ID = /^[A-Za-z0-9-]+$/;

const enc = encodeURIComponent;

function withQuery(path: string, query: URLSearchParams): string {
  const text = query.toString();
  return text ? `${path}?${text}` : path;
}

/** "&tag=<id>" when a tag narrows a note list, else nothing. */
function tagParam(tag: number | undefined): string {
  return tag === undefined ? "" : `&tag=${tag}`;
}

function pagingQuery(limit: number | undefined, offset: number | undefined): URLSearchParams {
  const query = new URLSearchParams();
  if (limit !== undefined) query.set("limit", String(limit));
  if (offset !== undefined) query.set("offset", String(offset));
  return query;
}

function fileForm(file: Blob, filename: string): FormData {
  const form = new FormData();
  form.append("file", file, filename);
  return form;
}

/**
 * The realtime URL: ws(s) in place of a leading http(s). The connect screen
 * saves the scheme in whatever case the user typed, so the match ignores case.
 */
export function realtimeUrl(c: ServerConnection): string {
  const url = `${c.baseUrl}/api/realtime?token=${enc(c.token ?? "")}`;
  return url.replace(/^http(s?)/i, (_scheme, secure: string) => `ws${secure.toLowerCase()}`);
}

export const restApi = {
  health: (c: ServerConnection) => apiRequest<Health>(c, "GET", "/health"),
  version: (c: ServerConnection) => apiRequest<VersionInfo>(c, "GET", "/version"),
  meta: (c: ServerConnection) => apiRequest<MetaInfo>(c, "GET", "/api/meta"),

  login: (c: ServerConnection, email: string, password: string) =>
    apiRequest<LoginResponse>(c, "POST", "/api/auth/login", { email, password }),
  logout: (c: ServerConnection) => apiRequest<OkReply>(c, "POST", "/api/auth/logout"),
  me: (c: ServerConnection) => apiRequest<AuthUser>(c, "GET", "/api/auth/me"),
  changePassword: (c: ServerConnection, oldPassword: string, newPassword: string) =>
    apiRequest<OkReply>(c, "POST", "/api/auth/change-password", { old_password: oldPassword, new_password: newPassword }),

  listNotebooks: (c: ServerConnection) => apiRequest<Notebook[]>(c, "GET", "/api/notebooks"),
  getNotebook: (c: ServerConnection, id: number) => apiRequest<Notebook>(c, "GET", `/api/notebooks/${id}`),
  listNotesInNotebook: (c: ServerConnection, id: number, options: NoteListOptions = {}) => {
    const query = pagingQuery(options.limit, options.offset);
    if (options.includeDeleted === true) query.set("include_deleted", "true");
    if (options.tag !== undefined) query.set("tag", String(options.tag));
    return apiRequest<NotePage>(c, "GET", withQuery(`/api/notebooks/${id}/notes`, query));
  },
  listRecentNotes: (c: ServerConnection, n = 50, options: { tag?: number } = {}) =>
    apiRequest<NotePage>(c, "GET", `/api/notes/recent?limit=${n}${tagParam(options.tag)}`),
  getNote: (c: ServerConnection, id: string) => apiRequest<Note>(c, "GET", `/api/notes/${enc(id)}`),
  listNoteAttachments: (c: ServerConnection, id: string) =>
    apiRequest<Attachment[]>(c, "GET", `/api/notes/${enc(id)}/attachments`),
  downloadAttachment: (c: ServerConnection, id: number) =>
    apiRequest<Blob>(c, "GET", `/api/attachments/${id}`, undefined, { expectBinary: true }),
  search: (c: ServerConnection, q: string, n = 50, o = 0, tag?: number, options: { signal?: AbortSignal } = {}) =>
    apiRequest<SearchResults>(c, "GET", `/api/search?q=${enc(q)}&limit=${n}&offset=${o}${tagParam(tag)}`, undefined, options),
  listTags: (c: ServerConnection) => apiRequest<TagCount[]>(c, "GET", "/api/tags"),
  listTemplates: (c: ServerConnection) => apiRequest<NoteListItem[]>(c, "GET", "/api/templates"),

  submitIntake: (c: ServerConnection, data: Record<string, unknown>) =>
    apiRequest<Intake>(c, "POST", "/api/intake/submit", { data }),
  listPendingIntakes: (c: ServerConnection) => apiRequest<Intake[]>(c, "GET", "/api/intake/pending"),
  applyIntake: (c: ServerConnection, id: string, body: ApplyIntakeRequest = {}) =>
    apiRequest<Intake>(c, "POST", `/api/intake/${id}/apply`, body),

  createNotebook: (c: ServerConnection, body: CreateNotebookRequest) =>
    apiRequest<Notebook>(c, "POST", "/api/notebooks", body),
  updateNotebook: (c: ServerConnection, id: number, body: UpdateNotebookRequest) =>
    apiRequest<Notebook>(c, "PATCH", `/api/notebooks/${id}`, body),
  deleteNotebook: (c: ServerConnection, id: number) => apiRequest<OkReply>(c, "DELETE", `/api/notebooks/${id}`),
  /**
   * createKey names this create: the server answers a second request with the
   * same key with the note the first one made, so a retry never makes two.
   */
  createNote: (c: ServerConnection, body: CreateNoteRequest, createKey: string = crypto.randomUUID()) =>
    apiRequest<Note>(c, "POST", "/api/notes", body, { headers: { "idempotency-key": createKey } }),
  updateNote: (c: ServerConnection, id: string, body: UpdateNoteRequest) =>
    apiRequest<Note>(c, "PATCH", `/api/notes/${enc(id)}`, body),
  deleteNote: (c: ServerConnection, id: string) => apiRequest<OkReply>(c, "DELETE", `/api/notes/${enc(id)}`),
  restoreNote: (c: ServerConnection, id: string) => apiRequest<OkReply>(c, "POST", `/api/notes/${enc(id)}/restore`),
  ensurePatientMaster: (c: ServerConnection, id: number) =>
    apiRequest<Note>(c, "POST", `/api/notebooks/${id}/ensure-patient-master`),
  uploadAttachment: (c: ServerConnection, id: string, blob: Blob, filename?: string, onProgress?: (sent: number, total: number) => void) =>
    apiRequest<Attachment>(c, "POST", `/api/notes/${enc(id)}/attachments`, undefined, {
      rawBody: fileForm(blob, filename || "upload"),
      ...(onProgress ? { onUploadProgress: onProgress } : {}),
    }),
  deleteAttachment: (c: ServerConnection, id: number) => apiRequest<OkReply>(c, "DELETE", `/api/attachments/${id}`),

  listNotebookAcl: (c: ServerConnection, id: number) =>
    apiRequest<NotebookAclEntry[]>(c, "GET", `/api/notebooks/${id}/acl`),
  grantNotebookAcl: (c: ServerConnection, id: number, userId: string, permission: NotebookGrant) =>
    apiRequest<NotebookAclEntry>(c, "POST", `/api/notebooks/${id}/acl`, { user_id: userId, permission }),
  revokeNotebookAcl: (c: ServerConnection, id: number, userId: string) =>
    apiRequest<OkReply>(c, "DELETE", `/api/notebooks/${id}/acl/${userId}`),
  listNoteAcl: (c: ServerConnection, id: string) => apiRequest<NoteAclEntry[]>(c, "GET", `/api/notes/${enc(id)}/acl`),
  grantNoteAcl: (c: ServerConnection, id: string, userId: string, permission: NoteGrant) =>
    apiRequest<NoteAclEntry>(c, "POST", `/api/notes/${enc(id)}/acl`, { user_id: userId, permission }),
  revokeNoteAcl: (c: ServerConnection, id: string, userId: string) =>
    apiRequest<OkReply>(c, "DELETE", `/api/notes/${enc(id)}/acl/${userId}`),

  bootstrapAdmin: (c: ServerConnection, body: BootstrapRequest) =>
    apiRequest<BootstrapResponse>(c, "POST", "/api/admin/bootstrap", body),
  listUsers: (c: ServerConnection) => apiRequest<AdminUser[]>(c, "GET", "/api/admin/users"),
  createUser: (c: ServerConnection, body: CreateUserRequest) => apiRequest<AdminUser>(c, "POST", "/api/admin/users", body),
  updateUser: (c: ServerConnection, id: string, body: UpdateUserRequest) =>
    apiRequest<AdminUser>(c, "PATCH", `/api/admin/users/${id}`, body),
  deactivateUser: (c: ServerConnection, id: string) => apiRequest<OkReply>(c, "DELETE", `/api/admin/users/${id}`),
  listAudit: (c: ServerConnection, options: AuditOptions = {}) => {
    const query = pagingQuery(options.limit, options.offset);
    if (options.action) query.set("action", options.action);
    if (options.actor) query.set("actor", options.actor);
    return apiRequest<AuditPage>(c, "GET", withQuery("/api/admin/audit", query));
  },
  createBackup: (c: ServerConnection, password: string) =>
    apiRequest<Blob>(c, "POST", "/api/admin/backup", { password }, { expectBinary: true }),

  listPeers: (c: ServerConnection) => apiRequest<Peer[]>(c, "GET", "/api/users/peers"),
  chatHistory: (c: ServerConnection, options: ChatHistoryOptions = {}) => {
    const query = new URLSearchParams();
    if (options.with) query.set("with", options.with);
    if (options.limit !== undefined) query.set("limit", String(options.limit));
    return apiRequest<ChatHistoryMessage[]>(c, "GET", withQuery("/api/chat/history", query));
  },
  markChatRead: (c: ServerConnection, threadWith: string | null, upToMessageId: string) =>
    apiRequest<OkReply>(c, "POST", "/api/chat/read", { thread_with: threadWith, up_to_message_id: upToMessageId }),
  /** Returns the socket as soon as it is created; its events are the caller's. */
  openRealtime: (c: ServerConnection) => new WebSocket(realtimeUrl(c)),

  restoreBackup: (c: ServerConnection, file: Blob, password: string) => {
    const form = fileForm(file, "restore.vmbak");
    form.append("password", password);
    return apiRequest<Record<string, unknown>>(c, "POST", "/api/admin/restore", undefined, { rawBody: form });
  },
  importEnex: (c: ServerConnection, file: Blob, options: ImportEnexOptions = {}) => {
    const form = fileForm(file, options.filename || "upload.enex");
    if (options.notebookName) form.append("notebook_name", options.notebookName);
    const path = options.jobId && SAFE_JOB_ID.test(options.jobId)
      ? `/api/admin/import-enex?job_id=${options.jobId}`
      : "/api/admin/import-enex";
    return apiRequest<UploadEnexResponse>(c, "POST", path, undefined, { rawBody: form });
  },
  /** null while the job is not registered yet, or after the server forgot it. */
  getImportJobProgress: async (c: ServerConnection, jobId: string): Promise<ImportJob | null> => {
    try {
      return await apiRequest<ImportJob>(c, "GET", `/api/admin/import-enex/jobs/${enc(jobId)}`);
    } catch (failure) {
      if (failure instanceof ApiRequestError && failure.status === 404) return null;
      throw failure;
    }
  },
};

export type RestApi = typeof restApi;
