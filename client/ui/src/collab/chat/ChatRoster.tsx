// The roster popup under the top bar's chat button: every colleague with a
// presence dot and unread count, and the all-staff channel.

import { useEffect, useRef } from "react";

import { BROADCAST_LABEL, BROADCAST_THREAD, useRealtime } from "../../shared/realtimeContext";
import { CHAT_TEXT, ROSTER_WIDTH_PX } from "./chatText";

export interface ChatRosterProps {
  anchor: { x: number; y: number };
}

export function rosterLeft(anchorX: number, innerWidth: number): number {
  return Math.min(anchorX, innerWidth - ROSTER_WIDTH_PX);
}

/** The top bar's button toggles the roster itself; a press on it is not "outside". */
const OPENER = ".topbar-chat-btn";

export function ChatRoster({ anchor }: ChatRosterProps) {
  const hub = useRealtime();
  const root = useRef<HTMLDivElement>(null);
  const { closeRoster } = hub;

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (root.current?.contains(target)) return;
      if (target instanceof Element && target.closest(OPENER)) return;
      closeRoster();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRoster();
    };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [closeRoster]);

  // Keyboard users land on the first entry.
  useEffect(() => {
    root.current?.querySelector<HTMLButtonElement>("button")?.focus();
  }, []);

  const unreadOf = (threadKey: string) => hub.tabs.find((tab) => tab.threadKey === threadKey)?.unread ?? 0;
  const choose = (threadKey: string, label: string) => {
    hub.openThread(threadKey, label);
    closeRoster();
  };
  const broadcastUnread = unreadOf(BROADCAST_THREAD);

  return (
    <div
      ref={root}
      className="chat-roster"
      role="menu"
      aria-label={CHAT_TEXT.rosterHead}
      style={{ left: rosterLeft(anchor.x, window.innerWidth), top: anchor.y }}
    >
      <div className="chat-roster__head">{CHAT_TEXT.rosterHead}</div>
      <div className="chat-roster__list">
        {hub.peers.length === 0 ? (
          <div className="chat-roster__row">{CHAT_TEXT.noPeers}</div>
        ) : (
          hub.peers.map((peer) => {
            const online = hub.online.has(peer.id);
            const unread = unreadOf(peer.id);
            return (
              <button key={peer.id} type="button" role="menuitem" className="chat-roster__row" onClick={() => choose(peer.id, peer.display_name)}>
                <span className={`chat-roster__dot ${online ? "is-online" : "is-offline"}`} title={online ? CHAT_TEXT.online : CHAT_TEXT.offline} />
                <span className="chat-roster__name">{peer.display_name}</span>
                <span className="chat-roster__role">{peer.role}</span>
                {unread > 0 && <span className="chat-roster__badge">{unread}</span>}
              </button>
            );
          })
        )}
      </div>
      <div className="chat-roster__sep" />
      <button type="button" role="menuitem" className="chat-roster__broadcast" onClick={() => choose(BROADCAST_THREAD, BROADCAST_LABEL)}>
        <span className="chat-roster__hash">{CHAT_TEXT.hash}</span>
        <span className="chat-roster__name">{CHAT_TEXT.allStaff}</span>
        {broadcastUnread > 0 && <span className="chat-roster__badge">{broadcastUnread}</span>}
      </button>
    </div>
  );
}
