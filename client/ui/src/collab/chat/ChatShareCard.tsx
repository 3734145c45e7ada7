// A share notice in the chat: what was shared, and a button that opens it.

import type { ChatMessage } from "../../shared/realtimeContext";
import { CHAT_TEXT } from "./chatText";

export function canOpenShare(message: Pick<ChatMessage, "shared_target_kind" | "shared_target_id">): boolean {
  const { shared_target_kind: kind, shared_target_id: id } = message;
  return (kind === "note" || kind === "notebook") && typeof id === "string" && id !== "";
}

export function shareHeading(kind: ChatMessage["shared_target_kind"], own: boolean): string {
  const word = kind === "notebook" ? "docket" : "note";
  return own ? `You shared a ${word}` : `Shared a ${word} with you`;
}

export interface ChatShareCardProps {
  message: ChatMessage;
  own: boolean;
  onOpen: (kind: string, id: string) => void;
}

export function ChatShareCard({ message, own, onOpen }: ChatShareCardProps) {
  const openable = canOpenShare(message);
  return (
    <button
      type="button"
      className="chat-share-card"
      disabled={!openable}
      title={openable ? CHAT_TEXT.openTitle : CHAT_TEXT.goneTitle}
      onClick={() => {
        if (openable) onOpen(message.shared_target_kind!, message.shared_target_id!);
      }}
    >
      <span className="chat-share-card__icon" aria-hidden="true">
        {message.shared_target_kind === "notebook" ? "📓" : "📝"}
      </span>
      <span className="chat-share-card__text">
        <span className="chat-share-card__heading">{shareHeading(message.shared_target_kind, own)}</span>
        <span className="chat-share-card__name">{message.shared_target_name ?? CHAT_TEXT.missingTitle}</span>
        {openable && <span className="chat-share-card__hint">{CHAT_TEXT.openHint}</span>}
      </span>
    </button>
  );
}
