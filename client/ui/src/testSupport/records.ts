// Server records with defaults for every field; a test names only what it checks.

import type { Attachment, AuthUser, LoginResponse, Note, Notebook, NoteListItem, SearchHit } from "../services/rest/wire";

export function makeUser(overrides: Partial<AuthUser> = {}): AuthUser {
  return { id: "u-1", email: "doc@clinic.test", display_name: "Dr Doe", role: "doctor", ...overrides };
}

export function makeLogin(overrides: Partial<LoginResponse> = {}): LoginResponse {
  return { token: "tok-1", expires_at: "2030-01-01T00:00:00Z", user: makeUser(), ...overrides };
}

export function makeNotebook(overrides: Partial<Notebook> = {}): Notebook {
  return {
    id: 3,
    name: "Docket",
    owner_user_id: "u-1",
    owner_display_name: "Dr Doe",
    patient_canonical_key: null,
    master_note_id: null,
    is_shared: false,
    created_at: "2025-03-01 09:00:00",
    note_count: 0,
    my_permission: "owner",
    ...overrides,
  };
}

export function makeListItem(overrides: Partial<NoteListItem> = {}): NoteListItem {
  return {
    id: "n-1",
    notebook_id: 3,
    title: "Visit",
    created_at: "2025-03-01T09:00:00Z",
    updated_at: "2025-03-02T09:00:00Z",
    created_by_user_id: "u-1",
    is_template: false,
    is_shared: false,
    is_deleted: false,
    ...overrides,
  };
}

export function makeNote(overrides: Partial<Note> = {}): Note {
  return { ...makeListItem(), body: "", body_path: "notes/n-1.md", tags: [], ...overrides };
}

export function makeSearchHit(overrides: Partial<SearchHit> = {}): SearchHit {
  return {
    note_id: "n-9",
    notebook_id: 4,
    notebook_name: "Other docket",
    title: "Found",
    snippet: "a <b>match</b>…",
    updated_at: "2025-03-03T09:00:00Z",
    ...overrides,
  };
}

export function makeAttachment(overrides: Partial<Attachment> = {}): Attachment {
  const id = overrides.id ?? 12;
  return {
    id,
    note_id: "n-1",
    filename: "scan.png",
    mime_type: "image/png",
    size_bytes: 3,
    hash: "ab12",
    url: `/api/attachments/${id}`,
    ...overrides,
  };
}

/** Local storage stand-in whose reads or writes can be made to fail. */
export function fakeStorage(entries: Record<string, string> = {}, fail: { reads?: boolean; writes?: boolean } = {}): Storage {
  const data = new Map(Object.entries(entries));
  const refuse = () => {
    throw new DOMException("storage refused", "SecurityError");
  };
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    key: (index: number) => [...data.keys()][index] ?? null,
    getItem: (key: string) => (fail.reads ? refuse() : (data.get(key) ?? null)),
    setItem: (key: string, value: string) => (fail.writes ? refuse() : void data.set(key, value)),
    removeItem: (key: string) => (fail.writes ? refuse() : void data.delete(key)),
  };
}
