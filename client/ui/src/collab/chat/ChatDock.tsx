// The chat along the bottom of the workspace: the strip of tabs, and the
// roster popup while it is open.

import { useRealtime } from "../../shared/realtimeContext";
import { ChatRoster } from "./ChatRoster";
import { ChatStrip } from "./ChatStrip";

export interface ChatDockProps {
  currentUserId: string;
  rosterAnchor: { x: number; y: number } | null;
  onOpenSharedTarget: (kind: string, id: string) => void;
}

export function ChatDock({ currentUserId, rosterAnchor, onOpenSharedTarget }: ChatDockProps) {
  const hub = useRealtime();
  return (
    <>
      <ChatStrip currentUserId={currentUserId} onOpenSharedTarget={onOpenSharedTarget} />
      {hub.rosterOpen && rosterAnchor !== null && <ChatRoster anchor={rosterAnchor} />}
    </>
  );
}
