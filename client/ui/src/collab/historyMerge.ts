// A thread's history joined with what the hub already holds: the fetched
// page first (each id once), then held messages the page did not include,
// oldest first by send time, the newest MAX_THREAD_MESSAGES kept.

import type { ChatMessage } from "../shared/realtimeContext";

export const MAX_THREAD_MESSAGES = 1_000;

export function mergeHistory(fetched: readonly ChatMessage[], held: readonly ChatMessage[]): ChatMessage[] {
  const seen = new Set<string>();
  const merged: ChatMessage[] = [];
  for (const message of fetched) {
    if (seen.has(message.id)) continue;
    seen.add(message.id);
    merged.push(message);
  }
  for (const message of held) {
    if (seen.has(message.id)) continue;
    seen.add(message.id);
    merged.push(message);
  }
  merged.sort((a, b) => a.sent_at.localeCompare(b.sent_at));
  return merged.slice(-MAX_THREAD_MESSAGES);
}
