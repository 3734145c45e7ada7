// One tab of the chat strip: its panel above when expanded, and the cell that
// expands or minimises it, with a close mark that only closes.

import type { KeyboardEvent, MouseEvent } from "react";

import { useRealtime, type ChatTab as ChatTabState } from "../../shared/realtimeContext";
import { ChatPanel, PresenceMark } from "./ChatPanel";
import { CHAT_TEXT } from "./chatText";

export interface ChatTabProps {
  tab: ChatTabState;
  currentUserId: string;
  onOpenSharedTarget: (kind: string, id: string) => void;
}

export function ChatTab({ tab, currentUserId, onOpenSharedTarget }: ChatTabProps) {
  const hub = useRealtime();
  const close = (event: MouseEvent | KeyboardEvent) => {
    event.stopPropagation();
    event.preventDefault();
    hub.closeTab(tab.threadKey);
  };
  return (
    <div className={`chat-tab ${tab.isOpen ? "is-open" : "is-min"}`}>
      {tab.isOpen && (
        <ChatPanel threadKey={tab.threadKey} label={tab.label} currentUserId={currentUserId} onOpenSharedTarget={onOpenSharedTarget} />
      )}
      <button
        type="button"
        className="chat-tab__cell"
        title={tab.isOpen ? CHAT_TEXT.minimizeChat : CHAT_TEXT.expandChat}
        onClick={() => hub.toggleMinimize(tab.threadKey)}
      >
        <PresenceMark threadKey={tab.threadKey} part="chat-tab" />
        <span className="chat-tab__label">{tab.label}</span>
        {tab.unread > 0 && <span className="chat-tab__badge">{tab.unread}</span>}
        <span
          className="chat-tab__close"
          role="button"
          tabIndex={0}
          title={CHAT_TEXT.closeChat}
          aria-label={CHAT_TEXT.closeChat}
          onClick={close}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") close(event);
          }}
        >
          {CHAT_TEXT.close}
        </span>
      </button>
    </div>
  );
}
