// File names for exported notes and attachments. The native writer passes
// every name through its own rule (`safeNativeFileName` here is that rule,
// kept in step with client/testdata/export-names.json), and a note body links
// to `media/<name as chosen here>`; so every name handed over must come back
// unchanged from that rule, or the link leads nowhere. Names are cut on code
// points: half a surrogate pair makes the whole argument unreadable natively.

/** Longest name, in code points, either side accepts. */
export const MAX_NAME_CODE_POINTS = 80;

const FORBIDDEN = /["*/:<>?\\|]/g;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
// Unicode White_Space, as the native side trims it.
const WHITE_SPACE_CLASS = "\\u0009-\\u000d\\u0020\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const EDGE_WHITE_SPACE = new RegExp(`^[${WHITE_SPACE_CLASS}]+|[${WHITE_SPACE_CLASS}]+$`, "g");
const TRAILING_DOTS_AND_SPACE = new RegExp(`[.${WHITE_SPACE_CLASS}]+$`);
const DEVICE_NAME = /^(?:con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

/** The first max code points of text; a surrogate pair is never split. */
export function cutCodePoints(text: string, max: number): string {
  const points = Array.from(text);
  return points.length > max ? points.slice(0, max).join("") : text;
}

/** At most max UTF-16 units of text, dropping a pair that would be cut in two. */
export function cutUtf16Units(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

function codePointCount(text: string): number {
  let count = 0;
  for (const _point of text) count += 1;
  return count;
}

/**
 * The native writer's rule, in its order: replace, trim, cut to 80, drop
 * trailing dots and blanks, "untitled", then guard device names. It is
 * idempotent, which is what lets the interface hand over its fixed points.
 */
export function safeNativeFileName(name: string): string {
  let text = name.replace(FORBIDDEN, "_").replace(CONTROL, "_").replace(EDGE_WHITE_SPACE, "");
  text = cutCodePoints(text, MAX_NAME_CODE_POINTS).replace(TRAILING_DOTS_AND_SPACE, "");
  if (text === "") return "untitled";
  const beforeDot = text.split(".", 1)[0] ?? "";
  if (DEVICE_NAME.test(beforeDot)) {
    text = "_" + text;
    if (codePointCount(text) > MAX_NAME_CODE_POINTS) {
      text = cutCodePoints(text, MAX_NAME_CODE_POINTS).replace(TRAILING_DOTS_AND_SPACE, "");
    }
  }
  return text;
}

/**
 * A title or file name made safe as one path component: the characters no
 * system takes become "_", white-space runs one blank, trimmed, "untitled"
 * when empty, at most 80 code points; then the native rule, so the result
 * is written under exactly this name.
 */
export function sanitizeExportName(text: string): string {
  let name = text.replace(LONE_SURROGATE, "\ufffd").replace(FORBIDDEN, "_").replace(/\s+/g, " ").trim();
  if (name === "") name = "untitled";
  return safeNativeFileName(cutCodePoints(name, MAX_NAME_CODE_POINTS));
}

/** Lower-cased names already given out for one media folder. */
export type NameRegistry = Set<string>;

function withSuffix(name: string, n: number): string {
  const suffix = `-${n}`;
  const dot = name.lastIndexOf(".");
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  const room = MAX_NAME_CODE_POINTS - codePointCount(suffix) - codePointCount(extension);
  if (room >= 1) return cutCodePoints(stem, room) + suffix + extension;
  // An extension too long to keep beside the suffix: the name is cut as a whole.
  return cutCodePoints(name, MAX_NAME_CODE_POINTS - codePointCount(suffix)) + suffix;
}

/**
 * name when no name of the registry equals it ignoring case, else the first
 * free "<stem>-<n><extension>" from n = 2 (".env" → ".env-2"), kept within
 * 80 code points by shortening the stem. The result is registered.
 */
export function uniqueExportName(names: NameRegistry, name: string): string {
  let candidate = name;
  for (let n = 2; names.has(candidate.toLowerCase()); n += 1) {
    candidate = safeNativeFileName(withSuffix(name, n));
  }
  names.add(candidate.toLowerCase());
  return candidate;
}

/** A file extension from a media type, by the first matching part of it. */
export function extensionForMime(mime: string | null | undefined): string {
  const type = (mime ?? "").toLowerCase();
  const rules: Array<[string[], string]> = [
    [["png"], "png"],
    [["jpeg", "jpg"], "jpg"],
    [["gif"], "gif"],
    [["webp"], "webp"],
    [["svg"], "svg"],
    [["pdf"], "pdf"],
    [["plain"], "txt"],
    [["html"], "html"],
    [["json"], "json"],
  ];
  for (const [parts, extension] of rules) {
    if (parts.some((part) => type.includes(part))) return extension;
  }
  return "bin";
}

/**
 * The link target of an exported attachment in a Markdown body: blanks and
 * parentheses would end or break a CommonMark link, so the name is
 * percent-encoded; the file itself keeps its plain name.
 */
export function mediaLinkTarget(filename: string): string {
  return "media/" + encodeURIComponent(filename).replace(/\(/g, "%28").replace(/\)/g, "%29");
}
