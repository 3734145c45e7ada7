// The one reader of the server's times. Engines disagree on a time without a
// zone (local or UTC), and SQLite writes "YYYY-MM-DD HH:MM:SS" in UTC, so the
// two forms the server sends are read here explicitly and nothing else is.

const SERVER_TIME =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))?$/;

const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;
const DAY_MS = 24 * HOUR_MS;
const WEEK_MS = 7 * DAY_MS;

/**
 * An RFC 3339 time, or SQLite's zone-less form read as UTC; null for any
 * other text and for dates that do not exist (30 February).
 */
export function parseServerTime(text: string): Date | null {
  const parts = SERVER_TIME.exec(text.trim());
  if (!parts) return null;
  const [year, month, day, hour, minute, second] = parts.slice(1, 7).map(Number) as [number, number, number, number, number, number];
  const milliseconds = parts[7] ? Number(parts[7].slice(0, 3).padEnd(3, "0")) : 0;
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return null;
  const utc = Date.UTC(year, month - 1, day, hour, minute, second, milliseconds);
  const check = new Date(utc);
  if (check.getUTCFullYear() !== year || check.getUTCMonth() !== month - 1 || check.getUTCDate() !== day) return null;
  let offsetMinutes = 0;
  if (parts[9]) {
    const zoneHours = Number(parts[10]);
    const zoneMinutes = Number(parts[11]);
    if (zoneHours > 23 || zoneMinutes > 59) return null;
    offsetMinutes = (parts[9] === "-" ? -1 : 1) * (zoneHours * 60 + zoneMinutes);
  }
  return new Date(utc - offsetMinutes * MINUTE_MS);
}

/**
 * "just now", "<m>m ago", "<h>h ago", "<d>d ago", then the date in the
 * user's locale. A time in the future is "just now"; text that is not a
 * server time comes back unchanged.
 */
export function formatRelativeTime(text: string, now: number = Date.now()): string {
  const time = parseServerTime(text);
  if (!time) return text;
  const elapsed = now - time.getTime();
  if (elapsed < MINUTE_MS) return "just now";
  if (elapsed < HOUR_MS) return `${Math.floor(elapsed / MINUTE_MS)}m ago`;
  if (elapsed < DAY_MS) return `${Math.floor(elapsed / HOUR_MS)}h ago`;
  if (elapsed < WEEK_MS) return `${Math.floor(elapsed / DAY_MS)}d ago`;
  return time.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}
