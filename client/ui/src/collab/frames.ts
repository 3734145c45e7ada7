// The server's realtime frames and chat history rows as the hub reads them:
// outside bytes, so every member is checked and a missing one takes its
// default; a frame that is not understood is ignored, never thrown on.

import type { ChatMessage, NoteUpdatedNotice } from "../shared/realtimeContext";

export type HubEvent =
  | { type: "welcome"; online: string[] }
  | { type: "joined"; userId: string }
  | { type: "left"; userId: string }
  | { type: "chatMsg"; message: ChatMessage; to: string | null }
  | { type: "chatRead"; byUserId: string; withUserId: string | null; upToSentAt: string }
  | { type: "noteUpdated"; notice: NoteUpdatedNotice }
  | { type: "notebookCreated"; notebookId: string; byUserId: string }
  | { type: "serverError"; code: string }
  | { type: "ignored" }
  | { type: "notJson" };

const text = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A server frame as the hub reads it, with the defaults for missing members. */
export function readFrame(raw: string): HubEvent {
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return { type: "notJson" };
  }
  if (!isRecord(value)) return { type: "ignored" };
  switch (value.type) {
    case "welcome": {
      const online = Array.isArray(value.online) ? value.online : [];
      return { type: "welcome", online: online.filter(isRecord).map((entry) => entry.user_id).filter((id): id is string => typeof id === "string") };
    }
    case "presence.joined":
    case "presence.left": {
      if (typeof value.user_id !== "string") return { type: "ignored" };
      return value.type === "presence.joined" ? { type: "joined", userId: value.user_id } : { type: "left", userId: value.user_id };
    }
    case "chat.msg": {
      const from = isRecord(value.from) ? value.from : {};
      if (typeof value.id !== "string" || typeof from.user_id !== "string") return { type: "ignored" };
      const to = textOrNull(value.to);
      const kind = value.kind === "share" ? "share" : "text";
      const targetKind = value.shared_target_kind === "note" || value.shared_target_kind === "notebook" ? value.shared_target_kind : null;
      return {
        type: "chatMsg",
        to,
        message: {
          id: value.id,
          from_user_id: from.user_id,
          from_display_name: textOrNull(from.display_name),
          to_user_id: to,
          body: text(value.body, ""),
          sent_at: text(value.sent_at, ""),
          kind,
          shared_target_kind: targetKind,
          shared_target_id: textOrNull(value.shared_target_id),
          shared_target_name: textOrNull(value.shared_target_name),
          read_at: null,
        },
      };
    }
    case "chat.read": {
      if (typeof value.by_user_id !== "string" || typeof value.up_to_sent_at !== "string") return { type: "ignored" };
      return { type: "chatRead", byUserId: value.by_user_id, withUserId: textOrNull(value.with_user_id), upToSentAt: value.up_to_sent_at };
    }
    case "note.updated": {
      if (typeof value.note_id !== "string") return { type: "ignored" };
      return {
        type: "noteUpdated",
        notice: {
          note_id: value.note_id,
          by_user_id: text(value.by_user_id, ""),
          by_display_name: text(value.by_display_name, "Someone"),
          updated_at: text(value.updated_at, ""),
          title: text(value.title, ""),
        },
      };
    }
    case "notebook.created": {
      if (typeof value.notebook_id !== "string") return { type: "ignored" };
      return { type: "notebookCreated", notebookId: value.notebook_id, byUserId: text(value.by_user_id, "") };
    }
    case "error":
      return { type: "serverError", code: text(value.code, "?") };
    default:
      return { type: "ignored" };
  }
}

/** A history row as the hub keeps it. */
export function fromHistoryRow(row: Record<string, unknown>): ChatMessage | null {
  if (typeof row.id !== "string" || typeof row.from_user_id !== "string") return null;
  const targetKind = row.shared_target_kind === "note" || row.shared_target_kind === "notebook" ? row.shared_target_kind : null;
  return {
    id: row.id,
    from_user_id: row.from_user_id,
    from_display_name: textOrNull(row.from_display_name),
    to_user_id: textOrNull(row.to_user_id),
    body: text(row.body, ""),
    sent_at: text(row.sent_at, ""),
    kind: row.kind === "share" ? "share" : "text",
    shared_target_kind: targetKind,
    shared_target_id: textOrNull(row.shared_target_id),
    shared_target_name: textOrNull(row.shared_target_name),
    read_at: textOrNull(row.read_at),
  };
}

