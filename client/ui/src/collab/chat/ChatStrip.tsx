// The row of chat tabs, most recently active first.

import { useRealtime } from "../../shared/realtimeContext";
import { ChatTab } from "./ChatTab";
import { CHAT_TEXT } from "./chatText";

export interface ChatStripProps {
  currentUserId: string;
  onOpenSharedTarget: (kind: string, id: string) => void;
}

export function ChatStrip({ currentUserId, onOpenSharedTarget }: ChatStripProps) {
  const hub = useRealtime();
  if (hub.tabs.length === 0) return null;
  return (
    <div className="chat-strip" role="region" aria-label={CHAT_TEXT.stripLabel}>
      {hub.tabs.map((tab) => (
        <ChatTab key={tab.threadKey} tab={tab} currentUserId={currentUserId} onOpenSharedTarget={onOpenSharedTarget} />
      ))}
    </div>
  );
}
