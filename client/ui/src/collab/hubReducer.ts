// The realtime hub's state and every change to it, pure: server frames as the
// hub reads them, and the members the chat calls. The provider owns the
// socket, the timers and the calls to the server; this module decides.

import type { Peer } from "../services/rest/wire";
import { mergeHistory, MAX_THREAD_MESSAGES } from "./historyMerge";
import {
  BROADCAST_LABEL,
  BROADCAST_THREAD,
  type ChatMessage,
  type ChatTab,
  type NoteUpdatedNotice,
  type RealtimeHub,
  type RealtimeStatus,
} from "../shared/realtimeContext";

export const MAX_TABS = 6;
export const HISTORY_PAGE = 100;
export const NOTIFY_BODY_CHARS = 140;
export const FALLBACK_THREAD_LABEL = "Chat";
export const MISSING_TITLE = "(missing title)";

/** What the hub shows; its members are the provider's. */
export type HubState = Pick<RealtimeHub, "status" | "online" | "peers" | "messagesByThread" | "tabs" | "rosterOpen">;

export const initialHubState: HubState = {
  status: "idle",
  online: new Set(),
  peers: [],
  messagesByThread: new Map(),
  tabs: [],
  rosterOpen: false,
};

export type HubAction =
  | { type: "status"; status: RealtimeStatus }
  | { type: "closed" }
  | { type: "reset" }
  | { type: "welcome"; online: string[] }
  | { type: "joined"; userId: string }
  | { type: "left"; userId: string }
  | { type: "chatMsg"; threadKey: string; message: ChatMessage; own: boolean }
  | { type: "chatRead"; threadKey: string; byUserId: string; upToSentAt: string }
  | { type: "peers"; peers: Peer[] }
  | { type: "history"; threadKey: string; messages: ChatMessage[] }
  | { type: "openThread"; threadKey: string; label: string }
  | { type: "toggleMinimize"; threadKey: string }
  | { type: "closeTab"; threadKey: string }
  | { type: "toggleRoster" }
  | { type: "closeRoster" };

export function hubReducer(state: HubState, action: HubAction): HubState {
  switch (action.type) {
    case "status":
      return state.status === action.status ? state : { ...state, status: action.status };
    case "closed":
      return { ...state, status: "closed", online: new Set() };
    case "reset":
      return { ...initialHubState, online: new Set(), messagesByThread: new Map() };
    case "welcome":
      return { ...state, online: new Set(action.online) };
    case "joined": {
      if (state.online.has(action.userId)) return state;
      return { ...state, online: new Set(state.online).add(action.userId) };
    }
    case "left": {
      if (!state.online.has(action.userId)) return state;
      const online = new Set(state.online);
      online.delete(action.userId);
      return { ...state, online };
    }
    case "chatMsg":
      return appendMessage(state, action.threadKey, action.message, action.own);
    case "chatRead":
      return markThreadRead(state, action.threadKey, action.byUserId, action.upToSentAt);
    case "peers":
      return { ...state, peers: action.peers, tabs: relabelTabs(state.tabs, action.peers) };
    case "history": {
      const held = state.messagesByThread.get(action.threadKey) ?? [];
      return withThread(state, action.threadKey, mergeHistory(action.messages, held));
    }
    case "openThread": {
      const others = state.tabs.filter((tab) => tab.threadKey !== action.threadKey);
      const rest = others.length === state.tabs.length ? capTabs(others) : others;
      return { ...state, tabs: [{ threadKey: action.threadKey, isOpen: true, unread: 0, label: action.label }, ...rest] };
    }
    case "toggleMinimize":
      return {
        ...state,
        tabs: state.tabs.map((tab) =>
          tab.threadKey === action.threadKey
            ? { ...tab, isOpen: !tab.isOpen, unread: tab.isOpen ? tab.unread : 0 }
            : tab,
        ),
      };
    case "closeTab":
      return { ...state, tabs: state.tabs.filter((tab) => tab.threadKey !== action.threadKey) };
    case "toggleRoster":
      return { ...state, rosterOpen: !state.rosterOpen };
    case "closeRoster":
      return state.rosterOpen ? { ...state, rosterOpen: false } : state;
  }
}

function withThread(state: HubState, threadKey: string, messages: ChatMessage[]): HubState {
  const messagesByThread = new Map(state.messagesByThread);
  messagesByThread.set(threadKey, messages);
  return { ...state, messagesByThread };
}

function appendMessage(state: HubState, threadKey: string, message: ChatMessage, own: boolean): HubState {
  const held = state.messagesByThread.get(threadKey) ?? [];
  const isNew = !held.some((entry) => entry.id === message.id);
  const messages = [...held.filter((entry) => entry.id !== message.id), message].slice(-MAX_THREAD_MESSAGES);
  const next = withThread(state, threadKey, messages);

  const existing = state.tabs.find((tab) => tab.threadKey === threadKey);
  if (existing) {
    const grows = isNew && !own && !existing.isOpen;
    const moved = { ...existing, unread: existing.unread + (grows ? 1 : 0) };
    return { ...next, tabs: [moved, ...state.tabs.filter((tab) => tab !== existing)] };
  }
  if (own) return next;
  const label = newTabLabel(state.peers, threadKey, message);
  return { ...next, tabs: [{ threadKey, isOpen: false, unread: isNew ? 1 : 0, label }, ...capTabs(state.tabs)] };
}

/**
 * A direct thread is labelled by its peer (or, for a peer not yet listed, by
 * the sender's name); the all-staff thread by its own label, not by whoever
 * happened to write first.
 */
function newTabLabel(peers: readonly Peer[], threadKey: string, message: ChatMessage): string {
  if (threadKey === BROADCAST_THREAD) return BROADCAST_LABEL;
  return peers.find((peer) => peer.id === threadKey)?.display_name ?? message.from_display_name ?? labelForThread(peers, threadKey);
}

/** Before a new tab goes in front: at the cap, drop the last quiet minimised tab, else the last tab. */
export function capTabs(tabs: readonly ChatTab[]): ChatTab[] {
  if (tabs.length < MAX_TABS) return [...tabs];
  let drop = -1;
  for (let index = tabs.length - 1; index >= 0; index -= 1) {
    if (!tabs[index]!.isOpen && tabs[index]!.unread === 0) {
      drop = index;
      break;
    }
  }
  if (drop === -1) drop = tabs.length - 1;
  return tabs.filter((_, index) => index !== drop);
}

function relabelTabs(tabs: readonly ChatTab[], peers: readonly Peer[]): readonly ChatTab[] {
  if (peers.length === 0) return tabs;
  let changed = false;
  const next = tabs.map((tab) => {
    if (tab.threadKey === BROADCAST_THREAD) return tab;
    const peer = peers.find((entry) => entry.id === tab.threadKey);
    if (!peer || peer.display_name === tab.label) return tab;
    changed = true;
    return { ...tab, label: peer.display_name };
  });
  return changed ? next : tabs;
}

function markThreadRead(state: HubState, threadKey: string, byUserId: string, upToSentAt: string): HubState {
  const held = state.messagesByThread.get(threadKey);
  if (!held) return state;
  let changed = false;
  // Plain text comparison: the server writes every time in one RFC 3339 form.
  const messages = held.map((message) => {
    if (message.read_at !== null || message.sent_at > upToSentAt || message.from_user_id === byUserId) return message;
    changed = true;
    return { ...message, read_at: upToSentAt };
  });
  return changed ? withThread(state, threadKey, messages) : state;
}

export function labelForThread(peers: readonly Peer[], threadKey: string): string {
  if (threadKey === BROADCAST_THREAD) return BROADCAST_LABEL;
  return peers.find((peer) => peer.id === threadKey)?.display_name ?? FALLBACK_THREAD_LABEL;
}

/** The thread a chat message belongs to, seen by the user `me`. */
export function threadKeyOf(fromUserId: string, to: string | null, me: string): string {
  if (to === null) return BROADCAST_THREAD;
  if (to === me) return fromUserId;
  if (fromUserId === me) return to;
  return BROADCAST_THREAD;
}

/** The thread of a read mark, seen by the user `me`. */
export function readThreadKeyOf(byUserId: string, withUserId: string | null, me: string): string {
  if (withUserId === null) return BROADCAST_THREAD;
  if (byUserId === me) return withUserId;
  return byUserId;
}

/** The newest message of a thread that `me` has not read and did not send. */
export function newestUnreadFromOthers(messages: readonly ChatMessage[], me: string): ChatMessage | null {
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index]!;
    if (message.from_user_id !== me && message.read_at === null) return message;
  }
  return null;
}

export interface DesktopNotice {
  title: string;
  body: string;
}

/**
 * Whether a received message raises a desktop notification, judged from the
 * tabs as they were last drawn: a tab the same message creates is never
 * counted as expanded.
 */
export function noticeFor(
  message: ChatMessage,
  me: string,
  tabsAsDrawn: readonly ChatTab[],
  threadKey: string,
  windowFocused: boolean,
): DesktopNotice | null {
  if (message.from_user_id === me) return null;
  const isShare = message.kind === "share";
  if (!isShare && message.to_user_id !== me) return null;
  const tab = tabsAsDrawn.find((entry) => entry.threadKey === threadKey);
  if (tab?.isOpen && windowFocused) return null;
  const sender = message.from_display_name ?? "";
  if (isShare) {
    const what = message.shared_target_kind === "notebook" ? " shared a docket" : " shared a note";
    return { title: sender + what, body: message.shared_target_name ?? MISSING_TITLE };
  }
  return { title: sender, body: [...message.body].slice(0, NOTIFY_BODY_CHARS).join("") };
}

// ---- frames

export type HubEvent =
  | { type: "welcome"; online: string[] }
  | { type: "joined"; userId: string }
  | { type: "left"; userId: string }
  | { type: "chatMsg"; message: ChatMessage; to: string | null }
  | { type: "chatRead"; byUserId: string; withUserId: string | null; upToSentAt: string }
  | { type: "noteUpdated"; notice: NoteUpdatedNotice }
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

