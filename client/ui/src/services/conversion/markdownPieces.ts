// A document's Markdown converted block by block, so that a save of a long
// note converts only the blocks that changed since the last one. The pieces
// join to exactly what htmlToMarkdown gives for the whole document.
//
// The converter treats the top-level blocks of a document apart but for the
// join: blocks are joined by the larger of the newlines one ends with and
// the next starts with, at most two. A piece keeps those newlines (capped
// the same way), and joinMarkdownPieces joins as the converter does. Its
// other reach across elements (the blank ending a text, trimmed where a
// block starts or ends; the blanks around an inline element) stays inside a
// block element, and an image, the one inline element drawn at the top
// level, has no text: pieces cut between such elements read the same.

import TurndownService from "turndown";

import { createNoteConverter, withStoredReferences } from "./htmlToMarkdown";

/** Cuts the converted text apart; a document that holds it is converted whole. */
const CUT = "\uFDD0";
const CUT_ATTRIBUTE = "data-velmora-cut";
/** Between two pieces: a block element the converter writes as the cut alone. */
const CUT_ELEMENT = `<hr ${CUT_ATTRIBUTE}="">`;

/** Elements a document may be cut between: the blocks the schema draws at the top level, and images. */
const CUTTABLE = new Set(["P", "H1", "H2", "H3", "H4", "H5", "H6", "UL", "OL", "PRE", "BLOCKQUOTE", "HR", "TABLE", "DIV", "IMG"]);

/** Whether a top-level element named `tagName` (upper case) converts the same on its own. */
export function standsAlone(tagName: string): boolean {
  return CUTTABLE.has(tagName);
}

let pieceConverter: TurndownService | null = null;

function converter(): TurndownService {
  if (pieceConverter === null) {
    pieceConverter = createNoteConverter();
    // Added last, so tried before every other rule.
    pieceConverter.addRule("cut", {
      filter: (node) => (node as Element).hasAttribute?.(CUT_ATTRIBUTE) === true,
      replacement: () => CUT,
    });
  }
  return pieceConverter;
}

/**
 * Each piece's Markdown as it stands between its neighbours in the whole
 * conversion (with the newlines the join reads), or null when the pieces
 * cannot be cut apart (the text itself holds the cut mark). Each piece is
 * one top-level element that stands alone.
 */
export function htmlPiecesToMarkdown(pieces: readonly string[]): string[] | null {
  if (pieces.length === 0) return [];
  let html = CUT_ELEMENT;
  for (const piece of pieces) html += piece + CUT_ELEMENT;
  if (html.includes(CUT)) return null;
  const parts = converter().turndown(withStoredReferences(html)).split(CUT);
  // A cut before the first piece and after each: nothing before the first, nothing after the last.
  if (parts.length !== pieces.length + 2 || parts[0] !== "" || parts[parts.length - 1] !== "") return null;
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
 * The whole document's Markdown from its pieces in order: joined as the
 * converter joins blocks, then trimmed as it trims its result (newlines and
 * tabs at the start, every blank at the end).
 */
export function joinMarkdownPieces(pieces: readonly string[]): string {
  const parts: string[] = [];
  // What was joined last: only it can end with newlines.
  let tail = "";
  for (const piece of pieces) {
    const tailNewlines = trailingNewlines(tail);
    const leading = leadingNewlines(piece);
    const kept = tail.slice(0, tail.length - tailNewlines);
    if (kept) parts.push(kept);
    tail = "\n\n".slice(0, Math.max(tailNewlines, leading)) + piece.slice(leading);
  }
  parts.push(tail);
  const joined = parts.join("");
  let start = 0;
  while (start < joined.length && (joined[start] === "\n" || joined[start] === "\r" || joined[start] === "\t")) start++;
  return joined.slice(start).trimEnd();
}
