// The realtime hub as the workspace sees it, in two contexts: its state with
// its commands (useRealtime(), for what shows chat and presence, drawn again
// on every frame) and its commands alone (useRealtimeCommands(), the same
// object for the provider's life, for what only listens or acts).

import { createContext, createElement, useContext, useMemo, type ReactNode } from "react";

import type { ChatHistoryMessage, Peer } from "../services/rest/wire";

export type RealtimeStatus = "idle" | "connecting" | "reconnecting" | "open" | "closed";

export { BROADCAST_LABEL, BROADCAST_THREAD } from "./broadcastThread";

/** A chat message as the hub keeps it: a history row's shape, which live frames are read into. */
export type ChatMessage = ChatHistoryMessage;

export interface ChatTab {
  threadKey: string;
  isOpen: boolean;
  unread: number;
  label: string;
}

export interface NoteUpdatedNotice {
  note_id: string;
  by_user_id: string;
  by_display_name: string;
  updated_at: string;
  title: string;
}

export type { Peer } from "../services/rest/wire";

export type NoteUpdatedListener = (notice: NoteUpdatedNotice) => void;

export interface RealtimeHub {
  status: RealtimeStatus;
  online: ReadonlySet<string>;
  peers: readonly Peer[];
  messagesByThread: ReadonlyMap<string, readonly ChatMessage[]>;
  tabs: readonly ChatTab[];
  rosterOpen: boolean;
  toggleRoster(): void;
  closeRoster(): void;
  openThread(threadKey: string, label: string): void;
  toggleMinimize(threadKey: string): void;
  closeTab(threadKey: string): void;
  sendText(threadKey: string, text: string): void;
  loadHistory(threadKey: string): Promise<void>;
  labelForThread(threadKey: string): string;
  refreshPeers(): Promise<void>;
  markRead(threadKey: string): void;
  subscribeNoteUpdated(noteId: string, listener: NoteUpdatedListener): () => void;
  subscribeAnyNoteUpdated(listener: NoteUpdatedListener): () => void;
  /** A docket the user may see appeared: someone shared it with them or created it. */
  subscribeNotebookAppeared(listener: () => void): () => void;
}

/** What changes with the frames. */
export type RealtimeState = Pick<RealtimeHub, "status" | "online" | "peers" | "messagesByThread" | "tabs" | "rosterOpen">;

/** What stays: the members that act or subscribe. */
export type RealtimeCommands = Omit<RealtimeHub, keyof RealtimeState>;

const HubContext = createContext<RealtimeHub | null>(null);
const CommandsContext = createContext<RealtimeCommands | null>(null);
// The connection's status alone: it changes a few times a session, not with every frame.
const StatusContext = createContext<RealtimeStatus>("idle");

function commandsOf(hub: RealtimeHub): RealtimeCommands {
  const { status: _status, online: _online, peers: _peers, messagesByThread: _messages, tabs: _tabs, rosterOpen: _roster, ...commands } = hub;
  return commands;
}

interface HubProviderProps {
  value: RealtimeHub;
  /** The hub's commands as one lasting object; taken from `value` when not given (a test's fake hub). */
  commands?: RealtimeCommands;
  children?: ReactNode;
}

function HubProvider({ value, commands, children }: HubProviderProps) {
  const derived = useMemo(() => commands ?? commandsOf(value), [commands, value]);
  return createElement(
    CommandsContext.Provider,
    { value: derived },
    createElement(StatusContext.Provider, { value: value.status }, createElement(HubContext.Provider, { value }, children)),
  );
}

/** Hands a hub down to both hooks: RealtimeProvider's, or a test's. */
export const RealtimeContext = { Provider: HubProvider } as const;

/** The hub of the nearest RealtimeProvider; used outside one it is a programming error. */
export function useRealtime(): RealtimeHub {
  const hub = useContext(HubContext);
  if (hub === null) throw new Error("useRealtime must be used inside a RealtimeProvider");
  return hub;
}

/** The hub's commands alone: a chat frame never draws the caller again. */
export function useRealtimeCommands(): RealtimeCommands {
  const commands = useContext(CommandsContext);
  if (commands === null) throw new Error("useRealtimeCommands must be used inside a RealtimeProvider");
  return commands;
}

/** The connection's status alone: drawn again when it changes, never for a chat frame. */
export function useRealtimeStatus(): RealtimeStatus {
  return useContext(StatusContext);
}
