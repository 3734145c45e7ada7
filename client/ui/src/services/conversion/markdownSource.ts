// The stored text of each block of a note, as the reader cut it, kept beside
// the editor's document so that a save writes every block the user did not
// touch exactly as it was stored: its list markers and indentation, tight or
// loose lists, ticks, soft line breaks, escapes. Only what the user changed
// is written anew. Pure text work over the reader's tokens: which editor
// nodes a block became is the editor's to say (editor/sourceDocument.ts).

import type { Token, Tokens } from "marked";

/** One block of stored text: a top-level block of the note, or a block inside a list item. */
export interface SourceBlock {
  /** The block's text as stored, without the newlines that end it. */
  text: string;
  /** What follows it up to the next block: its newlines, blank lines, link definitions. */
  after: string;
  /** How many editor nodes it becomes, when known without drawing it (null: it must be drawn to tell). */
  nodeCount: number | null;
  /** Set for a list: its items as stored. */
  list: SourceList | null;
}

/** A run of blocks: the note's top level, or one list item's content. */
export interface SourceSequence {
  /** What comes before the first block (blank lines, link definitions). */
  lead: string;
  blocks: SourceBlock[];
}

export interface SourceList {
  ordered: boolean;
  /** Items stored with blank lines between them: a new item gets one too. */
  loose: boolean;
  /** Checklist items carry their box as the editor's tick (not in a numbered list, where it is text). */
  ticks: boolean;
  items: SourceItem[];
}

export interface SourceItem {
  /** The item as stored, marker and all, without the newlines that end it. */
  text: string;
  after: string;
  /** The marker with the blanks up to the content ("- ", "12. "): the content's indentation. */
  marker: string;
  /** The box with the blanks after it ("[x] "), or null. */
  box: string | null;
  /** The item's blocks as the reader saw them (de-indented), or null when they cannot be matched to nodes. */
  content: SourceSequence | null;
}

/** A list item's first line: its marker (with the blanks after it) and its box. */
const ITEM_HEAD = /^( {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]+|(?=\n)|$))(\[[ xX]\][ \t]+)?/;

function trailingNewlines(text: string): number {
  let end = text.length;
  while (end > 0 && text[end - 1] === "\n") end--;
  return text.length - end;
}

/** Splits text into itself without its ending newlines and those newlines. */
function cutEnd(text: string): [string, string] {
  const newlines = trailingNewlines(text);
  return [text.slice(0, text.length - newlines), text.slice(text.length - newlines)];
}

/** The runs a list's items are drawn as: a plain list mixing checklist items is cut where the kind changes. */
function runCount(list: Tokens.List): number {
  if (list.ordered || !list.items.some((item) => item.task) || list.items.every((item) => item.task)) return 1;
  let runs = 0;
  let last: boolean | null = null;
  for (const item of list.items) {
    if (item.task !== last) runs++;
    last = item.task;
  }
  return runs;
}

/** Editor nodes a block token becomes, or null when only drawing it can tell (raw HTML, tables). */
function nodeCountOf(token: Token): number | null {
  switch (token.type) {
    case "paragraph":
    case "text":
    case "heading":
    case "code":
    case "blockquote":
    case "hr":
      return 1;
    case "list":
      return runCount(token as Tokens.List);
    default:
      return null;
  }
}

/** Tokens that draw nothing: they belong to the text between blocks. */
function drawsNothing(token: Token): boolean {
  return token.type === "space" || token.type === "def" || token.type === "checkbox";
}

/** An item's content tokens without its box. */
function contentTokens(item: Tokens.ListItem): Token[] {
  const [first, ...rest] = item.tokens;
  if (first?.type === "checkbox") return rest;
  return item.tokens;
}

/**
 * The item's content as blocks, or null when its stored text cannot be
 * rebuilt from them (a box inside the first paragraph, a block the reader
 * took apart from its lines).
 */
function itemContent(item: Tokens.ListItem, ticks: boolean): SourceSequence | null {
  if (item.task && (!ticks || item.tokens[0]?.type !== "checkbox")) return null;
  return sequenceOf(contentTokens(item));
}

function listOf(token: Tokens.List): SourceList {
  const ticks = !token.ordered;
  const items: SourceItem[] = token.items.map((item) => {
    const [text, after] = cutEnd(item.raw);
    const head = ITEM_HEAD.exec(text);
    return {
      text,
      after,
      marker: head?.[1] ?? "",
      box: head?.[2] ?? null,
      content: head ? itemContent(item, ticks) : null,
    };
  });
  return { ordered: token.ordered, loose: token.loose, ticks, items };
}

/**
 * The blocks of `tokens` (one level of the reader's tokens) with the text
 * between them; null when the tokens do not spell their text back whole.
 */
export function sequenceOf(tokens: readonly Token[]): SourceSequence | null {
  let lead = "";
  const blocks: SourceBlock[] = [];
  for (const token of tokens) {
    if (drawsNothing(token)) {
      if (blocks.length === 0) lead += token.raw;
      else blocks[blocks.length - 1]!.after += token.raw;
      continue;
    }
    const [text, after] = cutEnd(token.raw);
    blocks.push({ text, after, nodeCount: nodeCountOf(token), list: token.type === "list" ? listOf(token as Tokens.List) : null });
  }
  return { lead, blocks };
}

/** The stored text a sequence was read from. */
export function sequenceText(sequence: SourceSequence): string {
  return sequence.lead + sequence.blocks.map((block) => block.text + block.after).join("");
}

/** An item's text with its box ticked or cleared; the rest as stored. */
export function withBox(item: SourceItem, checked: boolean): string {
  if (item.box === null) return item.text;
  const box = (checked ? "[x]" : "[ ]") + item.box.slice(3);
  return item.text.slice(0, item.marker.length) + box + item.text.slice(item.marker.length + item.box.length);
}
