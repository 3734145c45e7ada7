// One expanded chat: the thread's messages with their times and read ticks,
// share cards, and the compose field.
//
// Sending needs an open socket: while the hub is connecting or offline the
// button is disabled and the text stays in the field, so nothing typed is
// lost looking sent.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

import { BROADCAST_THREAD, useRealtime, type ChatMessage } from "../../shared/realtimeContext";
import { ChatShareCard } from "./ChatShareCard";
import { CHAT_TEXT, chatTitle, FOLLOW_WITHIN_PX, placeholderFor } from "./chatText";
import { formatChatTime } from "./formatChatTime";

export interface ChatPanelProps {
  threadKey: string;
  label: string;
  currentUserId: string;
  onOpenSharedTarget: (kind: string, id: string) => void;
}

const NO_MESSAGES: readonly ChatMessage[] = [];

export function PresenceMark({ threadKey, part }: { threadKey: string; part: "chat-tab" | "chat-panel" }) {
  const hub = useRealtime();
  if (threadKey === BROADCAST_THREAD) return <span className={`${part}__hash`}>{CHAT_TEXT.hash}</span>;
  const online = hub.online.has(threadKey);
  return (
    <span
      className={`${part}__dot ${online ? "is-online" : "is-offline"}`}
      title={online ? CHAT_TEXT.online : CHAT_TEXT.offline}
    />
  );
}

export function ChatPanel({ threadKey, label, currentUserId, onOpenSharedTarget }: ChatPanelProps) {
  const hub = useRealtime();
  const messages = hub.messagesByThread.get(threadKey) ?? NO_MESSAGES;
  const isBroadcast = threadKey === BROADCAST_THREAD;
  const [draft, setDraft] = useState("");
  const body = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const scrolledFor = useRef<string | null>(null);
  const lastCount = useRef(0);
  const nearBottom = useRef(true);

  const open = hub.status === "open";
  const canSend = open && draft.trim() !== "";

  // The first show of a thread scrolls to its end once drawn; later, new
  // messages are followed only by a reader already at the end.
  useLayoutEffect(() => {
    const element = body.current;
    if (element === null) return;
    const count = messages.length;
    if (scrolledFor.current !== threadKey) {
      if (count === 0) return;
      scrolledFor.current = threadKey;
      lastCount.current = count;
      const frame = requestAnimationFrame(() => {
        element.scrollTop = element.scrollHeight;
        nearBottom.current = true;
      });
      return () => cancelAnimationFrame(frame);
    }
    if (count > lastCount.current && nearBottom.current) element.scrollTop = element.scrollHeight;
    lastCount.current = count;
  }, [threadKey, messages.length]);

  const { markRead } = hub;
  useEffect(() => {
    markRead(threadKey);
  }, [markRead, threadKey, messages.length]);

  // The field grows with its text up to the style sheet's limit.
  useLayoutEffect(() => {
    const element = field.current;
    if (element === null) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(element.scrollHeight, 100)}px`;
  }, [draft]);

  function send() {
    const text = draft.trim();
    if (text === "" || !open) return;
    hub.sendText(threadKey, text);
    setDraft("");
  }

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  }

  return (
    <div className="chat-panel" role="dialog" aria-label={label}>
      <div className="chat-panel__head">
        <PresenceMark threadKey={threadKey} part="chat-panel" />
        <span className="chat-panel__title">{label}</span>
        <button
          type="button"
          className="chat-panel__icon-btn"
          title={CHAT_TEXT.minimizeTitle}
          aria-label={CHAT_TEXT.minimizeChat}
          onClick={() => hub.toggleMinimize(threadKey)}
        >
          {CHAT_TEXT.minimize}
        </button>
        <button
          type="button"
          className="chat-panel__icon-btn"
          title={CHAT_TEXT.closeTitle}
          aria-label={CHAT_TEXT.closeChat}
          onClick={() => hub.closeTab(threadKey)}
        >
          {CHAT_TEXT.close}
        </button>
      </div>
      <div
        className="chat-panel__body"
        ref={body}
        onScroll={(event) => {
          const element = event.currentTarget;
          nearBottom.current = element.scrollHeight - element.scrollTop - element.clientHeight < FOLLOW_WITHIN_PX;
        }}
      >
        {messages.length === 0 ? (
          <div className="chat-panel__empty">{CHAT_TEXT.empty}</div>
        ) : (
          messages.map((message) => (
            <ChatMessageBlock
              key={message.id}
              message={message}
              own={message.from_user_id === currentUserId}
              showAuthor={isBroadcast}
              onOpenSharedTarget={onOpenSharedTarget}
            />
          ))
        )}
      </div>
      <form
        className="chat-panel__compose"
        onSubmit={(event) => {
          event.preventDefault();
          send();
        }}
      >
        <textarea
          ref={field}
          // A panel is drawn only when the user opens or expands it: the next keys are the message.
          autoFocus
          rows={1}
          value={draft}
          placeholder={placeholderFor(isBroadcast, label)}
          aria-label={placeholderFor(isBroadcast, label)}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <button
          type="submit"
          className="primary chat-panel__send"
          disabled={!canSend}
          title={open ? undefined : chatTitle(hub.status)}
        >
          {CHAT_TEXT.send}
        </button>
      </form>
    </div>
  );
}

function ChatMessageBlock({
  message,
  own,
  showAuthor,
  onOpenSharedTarget,
}: {
  message: ChatMessage;
  own: boolean;
  showAuthor: boolean;
  onOpenSharedTarget: (kind: string, id: string) => void;
}) {
  // A share whose target kind is missing is shown as the text it carries.
  const card = message.kind === "share" && message.shared_target_kind !== null;
  const classes = ["chat-msg", own ? "is-self" : "is-other", message.kind === "share" ? "is-share" : ""].filter(Boolean).join(" ");
  return (
    <div className={classes}>
      {showAuthor && !own && <div className="chat-msg__author">{message.from_display_name ?? CHAT_TEXT.unknownAuthor}</div>}
      {card ? (
        <ChatShareCard message={message} own={own} onOpen={onOpenSharedTarget} />
      ) : (
        <div className="chat-msg__body">{message.body}</div>
      )}
      <div className="chat-msg__meta">
        {formatChatTime(message.sent_at)}
        {own && (
          <span className="chat-msg__tick" title={message.read_at !== null ? CHAT_TEXT.read : CHAT_TEXT.sent}>
            {message.read_at !== null ? CHAT_TEXT.readTick : CHAT_TEXT.sentTick}
          </span>
        )}
      </div>
    </div>
  );
}
