// Stored Markdown to the editor's HTML. Raw HTML passes through unchanged:
// the editor parses it in an inert document and keeps only what its schema
// knows. Anything else that puts this HTML into a page uses sanitizeNoteHtml.

import { Marked, type Tokens } from "marked";

import { noteLinkExtension, replaceNoteLinksInHtml, TABLE_PIPE_STANDIN, tableGuard, tableWithNoteLinks } from "./noteLinks";
import { LEADING_DOT_SLASHES, resolveAttachmentUrl } from "./resolveAttachmentUrl";
import { bareUrlWhenAddressLike } from "./bareUrl";
import { htmlBlockWhenTagged, listWithCompiledRuleTest, quoteWhenMarked, ruleFromItsLine } from "./blockStarts";
import { plainTextRun } from "./plainText";
import { setextHeadingWhenUnderlined } from "./setextHeading";
import { rewriteUrlAttributes, type UrlTag } from "./urlAttributes";
import { sequenceOf, sequenceText, type SourceSequence } from "./markdownSource";

/** Values that already name a place the web view can load, by tag. */
const LOADABLE_PREFIXES: Record<UrlTag, readonly string[]> = {
  img: ["http:", "https:", "asset:", "data:", "blob:", "file:"],
  a: ["http:", "https:", "asset:", "mailto:", "#"],
};

/** The item's content without the checkbox the converter put in front of it. */
function withoutCheckbox(tokens: Tokens.Generic[]): Tokens.Generic[] {
  const [first, ...rest] = tokens;
  if (first?.type === "checkbox") return rest;
  if (first?.type === "paragraph" && first.tokens?.[0]?.type === "checkbox") {
    return [{ ...first, tokens: first.tokens.slice(1) }, ...rest];
  }
  return tokens;
}

/** The item as a plain one whose box is the text "[x] " or "[ ] " before its content. */
function withBoxAsText(item: Tokens.ListItem): Tokens.ListItem {
  if (!item.task) return item;
  const box = item.checked ? "[x] " : "[ ] ";
  const asText = (): Tokens.Generic => ({ type: "text", raw: box, text: box, escaped: false });
  const [first, ...rest] = item.tokens;
  let tokens = item.tokens;
  if (first?.type === "checkbox") tokens = [asText(), ...rest];
  else if (first?.type === "paragraph" && first.tokens?.[0]?.type === "checkbox")
    tokens = [{ ...first, tokens: [asText(), ...first.tokens.slice(1)] }, ...rest];
  return { ...item, task: false, checked: undefined, tokens };
}

/** The items cut where they change between checklist and plain items. */
function runsOfOneKind(items: Tokens.ListItem[]): Tokens.ListItem[][] {
  const runs: Tokens.ListItem[][] = [];
  for (const item of items) {
    const last = runs[runs.length - 1];
    if (last && last[0]!.task === item.task) last.push(item);
    else runs.push([item]);
  }
  return runs;
}

const converter = new Marked({
  gfm: true,
  breaks: false,
  async: false,
  extensions: [noteLinkExtension],
  tokenizer: {
    table: tableWithNoteLinks,
    lheading: setextHeadingWhenUnderlined,
    url: bareUrlWhenAddressLike,
    hr: ruleFromItsLine,
    blockquote: quoteWhenMarked,
    html: htmlBlockWhenTagged,
    list: listWithCompiledRuleTest,
    inlineText: plainTextRun,
  },
  renderer: {
    html({ text }: Tokens.HTML | Tokens.Tag) {
      return replaceNoteLinksInHtml(text);
    },
    // A bullet list of checklist items is the editor's task list; the
    // checked state travels as an attribute, not as a checkbox input. The
    // editor has no checkbox inside a plain or numbered item and would drop
    // it, losing the tick at the next save: a bullet list mixing both kinds
    // becomes one list per run of a kind, and a numbered item keeps its box
    // as the text "[x]" or "[ ]".
    list(list: Tokens.List) {
      if (list.items.length === 0 || !list.items.some((item) => item.task)) return false;
      if (list.ordered) return this.list({ ...list, items: list.items.map(withBoxAsText) });
      if (!list.items.every((item) => item.task)) {
        let html = "";
        for (const run of runsOfOneKind(list.items)) html += this.list({ ...list, items: run });
        return html;
      }
      let items = "";
      for (const item of list.items) {
        const content = this.parser.parse(withoutCheckbox(item.tokens));
        items += `<li data-type="taskItem" data-checked="${item.checked === true}">${content}</li>\n`;
      }
      return `<ul data-type="taskList">\n${items}</ul>\n`;
    },
  },
});

function loadableUrl(baseUrl: string, tag: UrlTag, value: string): string | null {
  const lower = value.toLowerCase();
  if (LOADABLE_PREFIXES[tag].some((prefix) => lower.startsWith(prefix))) return null;
  const ref = value.replace(LEADING_DOT_SLASHES, "");
  if (!ref.startsWith("media/") && !ref.startsWith("att://")) return null;
  return resolveAttachmentUrl(baseUrl, ref);
}

/**
 * The body as HTML. With baseUrl, attachment references in `img src` and
 * `a href` become server URLs carrying the session token; without it (the
 * printable export) they stay as stored.
 */
export function markdownToHtml(markdown: string, baseUrl?: string | null): string {
  tableGuard.enabled = !markdown.includes(TABLE_PIPE_STANDIN);
  return finishHtml(converter.parse(markdown) as string, baseUrl);
}

function finishHtml(converted: string, baseUrl?: string | null): string {
  let html = converted;
  if (tableGuard.enabled && html.includes(TABLE_PIPE_STANDIN)) html = html.split(TABLE_PIPE_STANDIN).join("|");
  if (!baseUrl) return html;
  return rewriteUrlAttributes(html, (tag, value) => loadableUrl(baseUrl, tag, value));
}

/** Stands between the HTML of two top-level blocks in `markdownToSourcedHtml`; the editor reads no comment. */
export const BLOCK_MARK = "<!--velmora-block-->";

export interface SourcedHtml {
  /** The same HTML as markdownToHtml, with BLOCK_MARK before each top-level block and at the end. */
  html: string;
  /** The blocks as stored, one per mark but the last. */
  source: SourceSequence;
}

/**
 * The body as markdownToHtml gives it, cut where its top-level blocks begin,
 * with the stored text of each block; null when the reader's blocks do not
 * spell the stored text back whole (then nothing of the text can be kept).
 */
export function markdownToSourcedHtml(markdown: string, baseUrl?: string | null): SourcedHtml | null {
  tableGuard.enabled = !markdown.includes(TABLE_PIPE_STANDIN);
  const tokens = converter.lexer(markdown);
  const source = sequenceOf(tokens);
  if (source === null || sequenceText(source) !== markdown) return null;
  let html = "";
  for (const token of tokens) {
    if (token.type !== "space" && token.type !== "def") html += BLOCK_MARK;
    html += converter.parser([token]) as string;
  }
  html += BLOCK_MARK;
  // A note's own text may hold the mark: then the blocks cannot be told apart.
  if (html.split(BLOCK_MARK).length - 1 !== source.blocks.length + 1) return null;
  return { html: finishHtml(html, baseUrl), source };
}
