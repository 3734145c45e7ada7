// Chat records for the realtime tests.

import { vi } from "vitest";

import type { ChatMessage, ChatTab, RealtimeHub } from "../shared/realtimeContext";
import type { Peer } from "../services/rest/wire";

export const ME = "u-me";
export const DANA = "u-dana";
export const NORA = "u-nora";

export const PEERS: Peer[] = [
  { id: DANA, display_name: "Dana Doctor", role: "doctor" },
  { id: NORA, display_name: "Nora Nurse", role: "nurse" },
];

let counter = 0;

export function chatMessage(overrides: Partial<ChatMessage> = {}): ChatMessage {
  counter += 1;
  return {
    id: `m-${counter}`,
    from_user_id: DANA,
    from_display_name: "Dana Doctor",
    to_user_id: ME,
    body: "hello",
    sent_at: `2026-12-15T08:00:${String(counter % 60).padStart(2, "0")}.000000+00:00`,
    kind: "text",
    shared_target_kind: null,
    shared_target_id: null,
    shared_target_name: null,
    read_at: null,
    ...overrides,
  };
}

export function tab(threadKey: string, overrides: Partial<ChatTab> = {}): ChatTab {
  return { threadKey, isOpen: false, unread: 0, label: threadKey, ...overrides };
}

/** The server's chat.msg frame for a message. */
export function chatFrame(message: ChatMessage): Record<string, unknown> {
  const frame: Record<string, unknown> = {
    type: "chat.msg",
    id: message.id,
    from: { display_name: message.from_display_name, user_id: message.from_user_id },
    to: message.to_user_id,
    body: message.body,
    sent_at: message.sent_at,
    kind: message.kind,
  };
  if (message.kind === "share") {
    frame.shared_target_kind = message.shared_target_kind;
    frame.shared_target_id = message.shared_target_id;
    frame.shared_target_name = message.shared_target_name;
  }
  return frame;
}

/** A hub whose members are spies and whose state the test sets. */
export function fakeHub(overrides: Partial<RealtimeHub> = {}): RealtimeHub {
  const noop = () => undefined;
  return {
    status: "open",
    online: new Set(),
    peers: PEERS,
    messagesByThread: new Map(),
    tabs: [],
    rosterOpen: false,
    toggleRoster: vi.fn(noop),
    closeRoster: vi.fn(noop),
    openThread: vi.fn(noop),
    toggleMinimize: vi.fn(noop),
    closeTab: vi.fn(noop),
    sendText: vi.fn(noop),
    loadHistory: vi.fn(async () => undefined),
    labelForThread: (threadKey: string) => threadKey,
    refreshPeers: vi.fn(async () => undefined),
    markRead: vi.fn(noop),
    subscribeNoteUpdated: () => noop,
    subscribeAnyNoteUpdated: () => noop,
    subscribeNotebookAppeared: () => noop,
    ...overrides,
  };
}
