// The chat's own texts.

import type { RealtimeStatus } from "../../shared/realtimeContext";

export const CHAT_TEXT = {
  rosterHead: "Chat",
  noPeers: "No peers available.",
  online: "Online",
  offline: "Offline",
  hash: "#",
  allStaff: "All staff",
  stripLabel: "Chat tabs",
  minimizeChat: "Minimize chat",
  expandChat: "Expand chat",
  closeChat: "Close chat",
  close: "×",
  minimize: "▾",
  minimizeTitle: "Minimize",
  closeTitle: "Close",
  empty: "No messages yet. Say hi.",
  unknownAuthor: "Unknown",
  read: "Read",
  sent: "Sent",
  readTick: "✓✓",
  sentTick: "✓",
  broadcastPlaceholder: "Message everyone in the clinic…",
  send: "Send",
  missingTitle: "(missing title)",
  openHint: "Open ↗",
  openTitle: "Open in workspace",
  goneTitle: "This share target is no longer available.",
} as const;

export const ROSTER_WIDTH_PX = 280;
export const FOLLOW_WITHIN_PX = 40;

export function placeholderFor(isBroadcast: boolean, label: string): string {
  return isBroadcast ? CHAT_TEXT.broadcastPlaceholder : `Message ${label}…`;
}

/** The chat button's and the closed panel's title for the connection's state. */
export function chatTitle(status: RealtimeStatus): string {
  if (status === "open") return "Open chat";
  if (status === "connecting" || status === "reconnecting") return "Chat (connecting…)";
  return "Chat (offline)";
}
