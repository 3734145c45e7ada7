// The realtime hub as the workspace sees it: what useRealtime() gives every
// component below RealtimeProvider.

import { createContext, useContext } from "react";

import type { Peer } from "../services/rest/wire";

export type RealtimeStatus = "idle" | "connecting" | "reconnecting" | "open" | "closed";

export const BROADCAST_THREAD = "__broadcast__";
export const BROADCAST_LABEL = "# All staff";

export interface ChatMessage {
  id: string;
  from_user_id: string;
  /** null when the sender's account no longer exists. */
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
}

export const RealtimeContext = createContext<RealtimeHub | null>(null);

/** The hub of the nearest RealtimeProvider; used outside one it is a programming error. */
export function useRealtime(): RealtimeHub {
  const hub = useContext(RealtimeContext);
  if (hub === null) throw new Error("useRealtime must be used inside a RealtimeProvider");
  return hub;
}
