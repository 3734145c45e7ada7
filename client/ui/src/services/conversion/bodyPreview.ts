// The start of a stored body as a card shows it: the words, without the
// Markdown and the HTML islands that hold them. Boxes stay visible as ☑ and
// ☐, note links show their titles. Only ever text; the start may end inside
// a construct (the server cuts it by length), which is then dropped.

const NOTE_LINK = /\[\[([^\]|]+)\|[0-9a-f-]{4,}\]\]/g;
const IMAGE = /!\[[^\]]*\]\([^)]*\)/g;
const LINK = /\[([^\]]*)\]\([^)]*\)/g;
const WHOLE_TAG = /<\/?[a-zA-Z][^<>]*>/g;
/** A tag cut off by the server's bound, at the very end. */
const CUT_TAG = /<\/?[a-zA-Z][^<>]*$/;
const COMMENT = /<!--[\s\S]*?(?:-->|$)/g;
const FENCE_LINE = /^ {0,3}(```|~~~).*$/gm;
const RULE_LINE = /^ {0,3}([-*_])( *\1){2,} *$/gm;
const LINE_MARK = /^[ \t]*(?:#{1,6}[ \t]+|>[ \t]?|(?:[-*+]|\d{1,9}[.)])[ \t]+)/gm;
const BOX = /(^|\s)\[([ xX])\][ \t]+/g;
const EMPHASIS = /(\*\*|__|~~|`|\*|(?<![A-Za-z0-9])_|_(?![A-Za-z0-9]))/g;
const ESCAPE = /\\([\\`*_{}[\]()#+\-.!>~|<&])/g;
const HELD = 0xe000;
const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", "#39": "'", nbsp: " " };

export function bodyPreview(markdown: string): string {
  let text = markdown.replace(COMMENT, " ").replace(FENCE_LINE, "").replace(RULE_LINE, "");
  text = text.replace(NOTE_LINK, "$1").replace(IMAGE, " ").replace(LINK, "$1");
  text = text.replace(WHOLE_TAG, " ").replace(CUT_TAG, "");
  // A list mark then a box: the mark goes, the box shows.
  text = text.replace(LINE_MARK, "").replace(LINE_MARK, "");
  text = text.replace(BOX, (_all, before: string, tick: string) => `${before}${tick === " " ? "☐" : "☑"} `);
  // Escaped marks are held apart (as private characters) while the emphasis goes.
  text = text.replace(ESCAPE, (_all, mark: string) => String.fromCharCode(HELD + mark.charCodeAt(0)));
  text = text.replace(EMPHASIS, "").replace(/[\uE000-\uE07F]/g, (held) => String.fromCharCode(held.charCodeAt(0) - HELD));
  text = text.replace(/&(amp|lt|gt|quot|apos|#39|nbsp);/g, (_all, name: string) => ENTITIES[name] ?? "");
  return text.replace(/\s+/g, " ").trim();
}
