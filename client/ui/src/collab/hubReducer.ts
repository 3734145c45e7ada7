// The realtime hub's state and every change to it, pure: the members the chat
// calls and the events frames.ts reads from the server. The provider owns the
// socket, the timers and the calls to the server; this module decides.

import type { Peer } from "../services/rest/wire";
import { mergeHistory, MAX_THREAD_MESSAGES } from "./historyMerge";
import { BROADCAST_LABEL, BROADCAST_THREAD } from "../shared/broadcastThread";
import type { ChatMessage, ChatTab, RealtimeHub, RealtimeStatus } from "../shared/realtimeContext";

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
