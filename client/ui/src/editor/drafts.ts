// Unsaved edits kept on this computer until the server holds them. A draft
// belongs to one server, one user and one note; it is written when a save
// starts (and when a note is left or the window closes) and removed once the
// server acknowledged exactly that state. A failed or unsent save leaves it,
// and the next opening of the note offers it back.

export interface Draft {
  noteId: string;
  notebookId: number;
  title: string;
  body_md: string;
  tags: string[];
  /** When it was kept, milliseconds since the epoch (shown in local time). */
  keptAt: number;
  /** The note's `updated_at` the edits started from. */
  baseUpdatedAt: string;
}

export interface DraftStore {
  read(noteId: string): Draft | null;
  /** False when the storage refused it (full, or switched off). */
  write(draft: Draft): boolean;
  /** Removes the draft only when it still holds exactly these fields: a newer one stays. */
  removeIfSaved(noteId: string, saved: Pick<Draft, "title" | "body_md" | "tags">): void;
  remove(noteId: string): void;
}

const KEY_PREFIX = "velmora.draft.v1";

function keyOf(serverUrl: string, userId: string, noteId: string): string {
  return `${KEY_PREFIX}|${serverUrl}|${userId}|${noteId}`;
}

function isDraft(value: unknown, noteId: string): value is Draft {
  if (typeof value !== "object" || value === null) return false;
  const draft = value as Record<string, unknown>;
  return (
    draft.noteId === noteId &&
    typeof draft.notebookId === "number" &&
    typeof draft.title === "string" &&
    typeof draft.body_md === "string" &&
    Array.isArray(draft.tags) &&
    draft.tags.every((tag) => typeof tag === "string") &&
    typeof draft.keptAt === "number" &&
    typeof draft.baseUpdatedAt === "string"
  );
}

export function sameFields(a: Pick<Draft, "title" | "body_md" | "tags">, b: Pick<Draft, "title" | "body_md" | "tags">): boolean {
  return a.title === b.title && a.body_md === b.body_md && a.tags.length === b.tags.length && a.tags.every((tag, index) => tag === b.tags[index]);
}

/** Drafts in `storage` (the web view's local storage) for one server and user. */
export function draftStore(storage: Storage | null, serverUrl: string, userId: string): DraftStore {
  const key = (noteId: string) => keyOf(serverUrl, userId, noteId);
  const read = (noteId: string): Draft | null => {
    if (!storage) return null;
    try {
      const text = storage.getItem(key(noteId));
      if (text === null) return null;
      const value: unknown = JSON.parse(text);
      return isDraft(value, noteId) ? value : null;
    } catch {
      return null;
    }
  };
  const remove = (noteId: string) => {
    try {
      storage?.removeItem(key(noteId));
    } catch {
      // nothing kept, nothing to remove
    }
  };
  return {
    read,
    write: (draft) => {
      if (!storage) return false;
      try {
        storage.setItem(key(draft.noteId), JSON.stringify(draft));
        return true;
      } catch {
        return false;
      }
    },
    removeIfSaved: (noteId, saved) => {
      const kept = read(noteId);
      if (kept && sameFields(kept, saved)) remove(noteId);
    },
    remove,
  };
}

/** The page's local storage, or null where there is none. */
export function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** "<title> (conflicting copy <local date time>)" */
export function conflictingCopyTitle(title: string, at: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  const stamp = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())} ${pad(at.getHours())}:${pad(at.getMinutes())}`;
  return `${title.trim() || "Untitled"} (conflicting copy ${stamp})`;
}
