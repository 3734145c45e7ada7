// A message's time as the chat shows it: the clock time today, with the date
// on other days; a text that is not a time is shown as it came.

export function formatChatTime(sentAt: string, now: Date = new Date()): string {
  const when = new Date(sentAt);
  if (sentAt === "" || Number.isNaN(when.getTime())) return sentAt;
  const sameDay =
    when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  if (sameDay) return when.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
  return when.toLocaleString([], { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}
