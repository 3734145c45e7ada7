// Links to other notes: [[Title|id]], the id four or more of lower-case hex
// digits and "-" (a note id is a lower-case UUID). They are recognised while
// Markdown is parsed, not by a replacement over the text beforehand, so that
// code spans and code blocks keep them as literal text; everywhere else the
// HTML is what that replacement would give: the title escaped and then read
// as inline Markdown inside a note-link anchor.

import { Tokenizer, type Tokens, type TokenizerAndRendererExtension } from "marked";

/**
 * Stands in for the pipe of a note link inside a table while the table's
 * rows are split at pipes; it has the pipe's length, so every offset holds.
 */
export const TABLE_PIPE_STANDIN = "\uE000";

const NOTE_LINK_AT_START = /^\[\[([^\]|\uE000]+)[|\uE000]([0-9a-f-]{4,})\]\]/;
const NOTE_LINKS = /\[\[([^\]|]+)\|([0-9a-f-]{4,})\]\]/g;
const BLANK_LINE = /\n[ \t]*(?:\n|$)/;

/** "&" first, so a title such as "<b>" shows as that text and is never escaped twice. */
export function escapeNoteLinkTitle(title: string): string {
  return title.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export function noteLinkAnchor(noteId: string, innerHtml: string): string {
  return `<a class="note-link" data-note-id="${noteId}" href="#">${innerHtml}</a>`;
}

/** Raw HTML is not parsed as Markdown, so its note links become anchors around the escaped title. */
export function replaceNoteLinksInHtml(html: string): string {
  if (!html.includes("[[")) return html;
  return html.replace(NOTE_LINKS, (_link, title: string, noteId: string) => noteLinkAnchor(noteId, escapeNoteLinkTitle(title)));
}

interface NoteLinkToken extends Tokens.Generic {
  type: "noteLink";
  raw: string;
  noteId: string;
  tokens: Tokens.Generic[];
}

export const noteLinkExtension: TokenizerAndRendererExtension = {
  name: "noteLink",
  level: "inline",
  start(src: string) {
    const index = src.indexOf("[[");
    return index < 0 ? undefined : index;
  },
  tokenizer(src: string): NoteLinkToken | undefined {
    const match = NOTE_LINK_AT_START.exec(src);
    if (!match) return undefined;
    // The anchor's own text must not grow links of its own, as inside any <a>.
    const state = this.lexer.state;
    const outerInLink = state.inLink;
    state.inLink = true;
    try {
      const tokens = this.lexer.inlineTokens(escapeNoteLinkTitle(match[1]!));
      return { type: "noteLink", raw: match[0], noteId: match[2]!, tokens };
    } finally {
      state.inLink = outerInLink;
    }
  },
  renderer(token) {
    const link = token as NoteLinkToken;
    return noteLinkAnchor(link.noteId, this.parser.parseInline(link.tokens));
  },
};

/**
 * Whether the text being parsed is free of the stand-in, so that every one
 * met in the output is ours. markdownToHtml sets it before each parse.
 */
export const tableGuard = { enabled: true };

/**
 * A table's rows are split at pipes before their cells are read, which would
 * cut [[Title|id]] in two. The rows are therefore read with the pipes of note
 * links stood in for. A table ends at the first blank line, so only the text
 * before it is looked at (and copied), whatever the length of the note.
 */
export function tableWithNoteLinks(this: Tokenizer, src: string): Tokens.Table | undefined | false {
  if (!tableGuard.enabled) return false;
  const blank = BLANK_LINE.exec(src);
  const head = blank ? src.slice(0, blank.index) : src;
  if (!head.includes("[[")) return false;
  const guardedHead = head.replace(NOTE_LINKS, (link) => link.replace("|", TABLE_PIPE_STANDIN));
  if (guardedHead === head) return false;
  const table = Tokenizer.prototype.table.call(this, guardedHead);
  if (table) table.raw = src.slice(0, table.raw.length);
  return table;
}

/** The ids of every note link written in the Markdown, in order, each once. */
export function noteLinkIds(markdown: string): string[] {
  return [...new Set([...markdown.matchAll(NOTE_LINKS)].map((match) => match[2]!))];
}
