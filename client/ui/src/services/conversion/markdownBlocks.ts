// A document's Markdown converted block by block, so that a save of a long
// note converts only the blocks that changed since the last one. The blocks
// join to exactly what htmlToMarkdown gives for the whole document.
//
// The converter treats the top-level blocks of a document apart but for the
// join: blocks are joined by the larger of the newlines one ends with and
// the next starts with, at most two. A block keeps those newlines (capped
// the same way), and joinMarkdownBlocks joins as the converter does. Its
// other reach across elements (the blank ending a text, trimmed where a
// block starts or ends; the blanks around an inline element) stays inside a
// block element, and an image, the one inline element drawn at the top
// level, has no text: blocks cut between such elements read the same.

import TurndownService from "turndown";

import { createNoteConverter, withStoredReferences } from "./htmlToMarkdown";

/** Cuts the converted text apart; a document that holds it is converted whole. */
const CUT = "\uFDD0";
const CUT_ATTRIBUTE = "data-velmora-cut";
/** Between two blocks: a block element the converter writes as the cut alone. */
const CUT_ELEMENT = `<hr ${CUT_ATTRIBUTE}="">`;

/** Elements a document may be cut between: the blocks the schema draws at the top level, and images. */
const CUTTABLE = new Set(["P", "H1", "H2", "H3", "H4", "H5", "H6", "UL", "OL", "PRE", "BLOCKQUOTE", "HR", "TABLE", "DIV", "IMG"]);

/** Whether a top-level element named `tagName` (upper case) converts the same on its own. */
export function standsAlone(tagName: string): boolean {
  return CUTTABLE.has(tagName);
}

let blockConverter: TurndownService | null = null;

function converter(): TurndownService {
  if (blockConverter === null) {
    blockConverter = createNoteConverter();
    // Added last, so tried before every other rule.
    blockConverter.addRule("cut", {
      filter: (node) => (node as Element).hasAttribute?.(CUT_ATTRIBUTE) === true,
      replacement: () => CUT,
    });
  }
  return blockConverter;
}

/**
 * Each block's Markdown as it stands between its neighbours in the whole
 * conversion (with the newlines the join reads), or null when the blocks
 * cannot be cut apart (the text itself holds the cut mark). Each block is
 * one top-level element that stands alone.
 */
export function htmlBlocksToMarkdown(blocks: readonly string[]): string[] | null {
  if (blocks.length === 0) return [];
  let html = CUT_ELEMENT;
  for (const block of blocks) html += block + CUT_ELEMENT;
  if (html.includes(CUT)) return null;
  const parts = converter().turndown(withStoredReferences(html)).split(CUT);
  // A cut before the first block and after each: nothing before the first, nothing after the last.
  if (parts.length !== blocks.length + 2 || parts[0] !== "" || parts[parts.length - 1] !== "") return null;
  return parts.slice(1, -1);
}

function trailingNewlines(text: string): number {
  let end = text.length;
  while (end > 0 && text[end - 1] === "\n") end--;
  return text.length - end;
}

function leadingNewlines(text: string): number {
  let start = 0;
  while (start < text.length && text[start] === "\n") start++;
  return start;
}

/**
 * The whole document's Markdown from its blocks in order: joined as the
 * converter joins blocks, then trimmed as it trims its result (newlines and
 * tabs at the start, every blank at the end).
 */
export function joinMarkdownBlocks(blocks: readonly string[]): string {
  const parts: string[] = [];
  // What was joined last: only it can end with newlines.
  let tail = "";
  for (const block of blocks) {
    const tailNewlines = trailingNewlines(tail);
    const leading = leadingNewlines(block);
    const kept = tail.slice(0, tail.length - tailNewlines);
    if (kept) parts.push(kept);
    tail = "\n\n".slice(0, Math.max(tailNewlines, leading)) + block.slice(leading);
  }
  parts.push(tail);
  const joined = parts.join("");
  let start = 0;
  while (start < joined.length && (joined[start] === "\n" || joined[start] === "\r" || joined[start] === "\t")) start++;
  return joined.slice(start).trimEnd();
}
