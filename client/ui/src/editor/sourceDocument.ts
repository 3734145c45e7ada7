// A note's document read together with the stored text of its blocks, and
// the Markdown a save writes from it: every block the user did not touch
// (the same node the body was read into) is written exactly as it was
// stored; a list the user changed keeps the items he did not touch as they
// were, a tick changes only its box, and only the nodes that are new are
// converted. Opening a note and saving one character writes back the body
// with that character changed and nothing else.

import type { Node as DocumentNode, Schema } from "@tiptap/pm/model";
import { DOMParser as DocumentParser, DOMSerializer, Fragment } from "@tiptap/pm/model";

import { htmlToMarkdown } from "../services/conversion/htmlToMarkdown";
import { BLOCK_MARK, markdownToHtml, markdownToSourcedHtml } from "../services/conversion/markdownToHtml";
import { withBox, type SourceBlock, type SourceItem, type SourceList, type SourceSequence } from "../services/conversion/markdownSource";
import type { Editor } from "@tiptap/core";

import { parsedBody } from "./documentFromHtml";

/** A stored block and the nodes it was read into. */
interface ReadBlock {
  source: SourceBlock;
  nodes: DocumentNode[];
  /** Set for a list whose items were matched to their nodes. */
  list: ReadList | null;
}

interface ReadSequence {
  lead: string;
  blocks: ReadBlock[];
}

interface ReadList {
  source: SourceList;
  items: ReadItem[];
}

interface ReadItem {
  source: SourceItem;
  node: DocumentNode;
  /** The item's blocks matched to its child nodes, or null. */
  content: ReadSequence | null;
}

/** What a document was read from: kept with the editor for the saves that follow. */
export interface DocumentSource {
  top: ReadSequence;
  /** The first node of each stored block, at any level. */
  blockAt: WeakMap<DocumentNode, { sequence: ReadSequence; index: number }>;
  /** Each item node as read, with its list. */
  itemAt: WeakMap<DocumentNode, { list: ReadList; index: number }>;
  /** Each child node of an item as read, with that item: a changed item still holds some of them. */
  ownerOf: WeakMap<DocumentNode, { list: ReadList; index: number }>;
}

const LIST_TYPES = new Set(["bulletList", "orderedList", "taskList"]);
const ITEM_TYPES = new Set(["listItem", "taskItem"]);

const COMMENT = 8;
const TEXT = 3;
const MARK_TEXT = BLOCK_MARK.slice(4, -3);
/** Top-level elements the editor reads as blocks of their own: a cut between two of them reads the same. */
const BLOCK_ELEMENTS = new Set(["P", "H1", "H2", "H3", "H4", "H5", "H6", "UL", "OL", "PRE", "BLOCKQUOTE", "HR", "TABLE", "DIV", "IMG", "FIGURE"]);

function isMark(node: Node): boolean {
  return node.nodeType === COMMENT && node.nodeValue === MARK_TEXT;
}

/** A page node that draws nothing between blocks: a comment or blanks. */
function drawsNothing(node: Node): boolean {
  return node.nodeType === COMMENT || (node.nodeType === TEXT && (node.nodeValue ?? "").trim() === "");
}

/** Whether the page node reads as a block: a mark may stand beside it without changing what is read. */
function standsApart(node: Node | undefined): boolean {
  return node === undefined || drawsNothing(node) || (node.nodeType === 1 && BLOCK_ELEMENTS.has(node.nodeName));
}

/** The item nodes of a run of list nodes, in order. */
function itemsOf(lists: readonly DocumentNode[]): DocumentNode[] {
  const items: DocumentNode[] = [];
  for (const list of lists) list.forEach((item) => items.push(item));
  return items;
}

function readList(source: SourceList, nodes: readonly DocumentNode[], into: DocumentSource): ReadList | null {
  if (!nodes.every((node) => LIST_TYPES.has(node.type.name))) return null;
  const items = itemsOf(nodes);
  if (items.length !== source.items.length) return null;
  const list: ReadList = { source, items: [] };
  items.forEach((node, index) => {
    const item = source.items[index]!;
    const children: DocumentNode[] = [];
    node.forEach((child) => children.push(child));
    const content = item.content ? readByCounts(item.content, children, into) : null;
    list.items.push({ source: item, node, content });
    into.itemAt.set(node, { list, index });
    for (const child of children) into.ownerOf.set(child, { list, index });
  });
  return list;
}

function register(sequence: ReadSequence, into: DocumentSource): void {
  sequence.blocks.forEach((block, index) => {
    if (block.nodes.length > 0) into.blockAt.set(block.nodes[0]!, { sequence, index });
    if (block.source.list) block.list = readList(block.source.list, block.nodes, into);
  });
}

/** An item's blocks matched to its children by the number of nodes each becomes; null when they do not add up. */
function readByCounts(source: SourceSequence, children: readonly DocumentNode[], into: DocumentSource): ReadSequence | null {
  const blocks: ReadBlock[] = [];
  let at = 0;
  for (const block of source.blocks) {
    if (block.nodeCount === null) return null;
    blocks.push({ source: block, nodes: children.slice(at, at + block.nodeCount), list: null });
    at += block.nodeCount;
  }
  if (at !== children.length) return null;
  const sequence = { lead: source.lead, blocks };
  register(sequence, into);
  return sequence;
}

/** Blocks that became no node (a comment, raw HTML the schema drops) join the text after the block before them. */
function withoutEmptyBlocks(sequence: ReadSequence): ReadSequence {
  const blocks: ReadBlock[] = [];
  let lead = sequence.lead;
  for (const block of sequence.blocks) {
    if (block.nodes.length > 0) {
      blocks.push({ ...block, source: { ...block.source } });
      continue;
    }
    const text = block.source.text + block.source.after;
    const last = blocks[blocks.length - 1];
    if (last) last.source.after += text;
    else lead += text;
  }
  return { lead, blocks };
}

/**
 * Two neighbouring blocks read as one (inline content across the cut, raw
 * HTML spanning both): one block whose text runs from the first's start to
 * the second's end.
 */
function joined(a: SourceBlock, b: SourceBlock): SourceBlock {
  return { text: a.text + a.after + b.text, after: b.after, nodeCount: null, list: null };
}

export interface ReadDocument {
  doc: DocumentNode;
  /** Null when the body's blocks could not be told apart: the save then converts the whole document. */
  source: DocumentSource | null;
}

/** The document of `markdown` read by `parse`, with no stored text kept. */
function unsourced(html: string, schema: Schema): ReadDocument {
  return { doc: DocumentParser.fromSchema(schema).parse(parsedBody(html)), source: null };
}

/**
 * The document a note's body reads as, the same as documentFromHtml of
 * markdownToHtml gives, with the stored text of each of its blocks.
 */
export function readDocument(markdown: string, baseUrl: string, schema: Schema, plainHtml: () => string): ReadDocument {
  const sourced = markdownToSourcedHtml(markdown, baseUrl);
  if (sourced === null) return unsourced(plainHtml(), schema);
  const body = parsedBody(sourced.html);
  const children = [...body.childNodes];
  const marks: number[] = [];
  children.forEach((node, index) => {
    if (isMark(node)) marks.push(index);
  });
  if (marks.length !== sourced.source.blocks.length + 1) return unsourced(plainHtml(), schema);

  // Each block's page nodes lie between its mark and the next. A mark with
  // inline content beside it does not stand between blocks: the two are read as one.
  const ranges: Array<{ from: number; to: number; source: SourceBlock }> = [];
  sourced.source.blocks.forEach((block, index) => {
    const from = marks[index]! + 1;
    const to = marks[index + 1]!;
    const previous = ranges[ranges.length - 1];
    const apart = standsApart(children[from - 2]) && standsApart(children[from]);
    if (previous && !apart) {
      previous.to = to;
      previous.source = joined(previous.source, block);
    } else {
      ranges.push({ from, to, source: block });
    }
  });

  const parser = DocumentParser.fromSchema(schema);
  const nodes: DocumentNode[] = [];
  const blocks: ReadBlock[] = [];
  for (const range of ranges) {
    const drawn = children.slice(range.from, range.to).some((node) => !drawsNothing(node));
    const read: DocumentNode[] = [];
    if (drawn) parser.parse(body, { from: range.from, to: range.to }).forEach((node) => read.push(node));
    nodes.push(...read);
    blocks.push({ source: range.source, nodes: read, list: null });
  }
  const doc = schema.topNodeType.createAndFill(null, Fragment.fromArray(nodes));
  if (doc === null) return unsourced(plainHtml(), schema);
  const source: DocumentSource = { top: { lead: "", blocks: [] }, blockAt: new WeakMap(), itemAt: new WeakMap(), ownerOf: new WeakMap() };
  source.top = withoutEmptyBlocks({ lead: sourced.source.lead, blocks });
  register(source.top, source);
  return { doc, source };
}

//---- writing ----------------------------------------------------------------

/** Converts one node that is not kept: the caller's conversion for the top level. */
export type ConvertNodes = (nodes: readonly DocumentNode[]) => string;

interface Piece {
  text: string;
  /** The stored block it stands for, or -1 for converted text. */
  index: number;
}

function sameNodes(doc: readonly DocumentNode[], from: number, read: readonly DocumentNode[]): boolean {
  if (from + read.length > doc.length) return false;
  return read.every((node, offset) => doc[from + offset] === node);
}

/** The read list a changed list node belongs to: through any item of it that was read. */
function listOfNode(node: DocumentNode, source: DocumentSource): ReadList | null {
  if (!LIST_TYPES.has(node.type.name)) return null;
  let found: ReadList | null = null;
  node.forEach((item) => {
    if (found) return;
    const read = source.itemAt.get(item) ?? firstOwner(item, source);
    if (read) found = read.list;
  });
  return found;
}

function firstOwner(item: DocumentNode, source: DocumentSource): { list: ReadList; index: number } | null {
  let owner: { list: ReadList; index: number } | null = null;
  item.forEach((child) => {
    owner ??= source.ownerOf.get(child) ?? null;
  });
  return owner;
}

/** The block a read list stands for in `sequence`. */
function blockIndexOf(sequence: ReadSequence, list: ReadList): number {
  return sequence.blocks.findIndex((block) => block.list === list);
}

function joinPieces(pieces: readonly Piece[], sequence: ReadSequence, tightAfter: (a: Piece, b: Piece) => boolean): string {
  let text = "";
  pieces.forEach((piece, at) => {
    if (at === 0) {
      if (piece.index === 0) text += sequence.lead;
    } else {
      const previous = pieces[at - 1]!;
      if (previous.index >= 0 && piece.index === previous.index + 1) text += sequence.blocks[previous.index]!.source.after;
      else text += tightAfter(previous, piece) ? "\n" : "\n\n";
    }
    text += piece.text;
  });
  const last = pieces[pieces.length - 1];
  if (last && last.index === sequence.blocks.length - 1) text += sequence.blocks[last.index]!.source.after;
  return text;
}

/**
 * A text block the user edited, written as stored but for the edit: the
 * stored text, the conversion of the block as read and of the block as it
 * stands. The part of the stored text before the edit and the part after it
 * stay as stored (a soft line break, an escape, a marker spelt otherwise),
 * when the stored text holds the same text around the edit as the
 * conversion does; otherwise the conversion as it stands.
 */
export function spliceEdit(stored: string, before: string, after: string, fromEnd = true): string {
  if (before === after) return stored;
  let head = 0;
  const shorter = Math.min(before.length, after.length);
  while (head < shorter && before[head] === after[head]) head++;
  let tail = 0;
  while (tail < shorter - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
  const removed = before.slice(head, before.length - tail);
  const inserted = after.slice(head, after.length - tail);
  // The text up to the edit as stored…
  if (stored.startsWith(before.slice(0, head)) && stored.startsWith(removed, head)) {
    return stored.slice(0, head) + inserted + stored.slice(head + removed.length);
  }
  // …or the text from the edit on (a block whose stored end may differ, a heading underlined, reads from its start only).
  const rest = before.slice(head + removed.length);
  const at = stored.length - rest.length - removed.length;
  if (fromEnd && at >= 0 && stored.endsWith(rest) && stored.startsWith(removed, at)) return stored.slice(0, at) + inserted + stored.slice(at + removed.length);
  return after;
}

/** The Markdown of `nodes` (a run of siblings) read as `sequence`; nodes not kept go through `convert`. */
function sequenceMarkdown(nodes: readonly DocumentNode[], sequence: ReadSequence, source: DocumentSource, convert: ConvertNodes, tight: boolean): string {
  const pieces: Piece[] = [];
  let converting: DocumentNode[] = [];
  const flush = () => {
    if (converting.length === 0) return;
    const text = convert(converting);
    converting = [];
    if (text !== "") pieces.push({ text, index: -1 });
  };
  /** The stored block expected next: the one after the last block written. */
  const expected = () => {
    const last = pieces[pieces.length - 1];
    if (converting.length > 0) return -1;
    if (!last) return 0;
    return last.index >= 0 ? last.index + 1 : -1;
  };
  const startsBlock = (node: DocumentNode | undefined) => node !== undefined && source.blockAt.get(node)?.sequence === sequence;
  /** The node after an edited block: the end, a changed node, or the stored block after it. */
  const fitsBefore = (node: DocumentNode | undefined, index: number) => {
    const start = node === undefined ? undefined : source.blockAt.get(node);
    return start === undefined || start.sequence !== sequence || start.index === index;
  };
  for (let at = 0; at < nodes.length; ) {
    const node = nodes[at]!;
    const start = source.blockAt.get(node);
    if (start && start.sequence === sequence) {
      const block = sequence.blocks[start.index]!;
      if (sameNodes(nodes, at, block.nodes)) {
        flush();
        pieces.push({ text: block.source.text, index: start.index });
        at += block.nodes.length;
        continue;
      }
    }
    const next = expected();
    const nextBlock = next >= 0 ? sequence.blocks[next] : undefined;
    let list = listOfNode(node, source);
    let index = list ? blockIndexOf(sequence, list) : -1;
    if (index < 0 && LIST_TYPES.has(node.type.name) && nextBlock?.list && !startsBlock(node)) {
      list = nextBlock.list;
      index = next;
    }
    if (list && index >= 0) {
      // The list's nodes as they stand: those holding its items, or new ones, up to the next stored block.
      let end = at + 1;
      while (end < nodes.length && LIST_TYPES.has(nodes[end]!.type.name) && !startsBlock(nodes[end]) && [list, null].includes(listOfNode(nodes[end]!, source))) end++;
      flush();
      pieces.push({ text: listMarkdown(nodes.slice(at, end), list, source), index });
      at = end;
      continue;
    }
    // A text block edited where a stored one of its kind stood: the stored text around the edit stays.
    const original = nextBlock?.nodes.length === 1 ? nextBlock.nodes[0]! : null;
    if (nextBlock && original && original.isTextblock && original.type === node.type && fitsBefore(nodes[at + 1], next + 1)) {
      flush();
      const fromEnd = node.type.name === "paragraph";
      pieces.push({ text: spliceEdit(nextBlock.source.text, convert([original]), convert([node]), fromEnd), index: next });
      at++;
      continue;
    }
    converting.push(node);
    at++;
  }
  flush();
  // Inside an item, a list right after the item's text stays tight, as the converter writes it.
  return joinPieces(pieces, sequence, (_a, b) => tight && LIST_START.test(b.text));
}

const LIST_START = /^ {0,3}(?:[-*+]|\d{1,9}[.)])[ \t]/;

/** Every line after the first indented by `width` blanks; empty lines stay empty. */
function indented(text: string, width: number): string {
  return text.replace(/\n(?!\n|$)/g, `\n${" ".repeat(width)}`);
}

/** A node alone in the stored dialect (inside an item: no neighbours to join). */
function convertAlone(schema: Schema) {
  const serializer = DOMSerializer.fromSchema(schema);
  return (nodes: readonly DocumentNode[]) => {
    const holder = document.createElement("div");
    for (const node of nodes) holder.appendChild(serializer.serializeNode(node));
    return htmlToMarkdown(holder.innerHTML).replace(/^\n+/, "").replace(/\n+$/, "");
  };
}

function childrenOf(node: DocumentNode): DocumentNode[] {
  const children: DocumentNode[] = [];
  node.forEach((child) => children.push(child));
  return children;
}

function sameChildren(a: DocumentNode, b: DocumentNode): boolean {
  if (a.childCount !== b.childCount) return false;
  for (let index = 0; index < a.childCount; index++) if (a.child(index) !== b.child(index)) return false;
  return true;
}

/** The marker a new item of `list` takes after `previous` (an item's marker, or null for the first). */
function newMarker(list: ReadList, previous: string | null): string {
  const model = previous ?? list.source.items[0]?.marker ?? "- ";
  const number = /^( *)(\d+)([.)])(\s*)$/.exec(model);
  if (!number || !list.source.ordered) return model;
  const next = previous === null ? Number(number[2]) : Number(number[2]) + 1;
  return `${number[1]}${next}${number[3]}${" ".repeat(Math.max(1, number[4]!.length - (String(next).length - number[2]!.length)))}`;
}

/** An item's Markdown: kept, its box changed, or written anew around what it still holds of its stored blocks. */
function itemMarkdown(node: DocumentNode, read: ReadItem | null, list: ReadList, marker: string, source: DocumentSource): string {
  const schema = node.type.schema;
  const isTask = node.type.name === "taskItem";
  const checked = node.attrs.checked === true;
  if (read && read.node === node) return read.source.text;
  if (read && sameChildren(read.node, node) && read.node.type === node.type) return withBox(read.source, checked);
  const storedBox = read?.source.box ?? "[ ] ";
  const box = isTask && list.source.ticks ? (checked ? "[x]" : "[ ]") + storedBox.slice(3) : "";
  const children = childrenOf(node);
  const convert = convertAlone(schema);
  // An item of one paragraph whose blocks the reader did not hand over apart (a box as text):
  // its stored text around the edit stays.
  if (read && !read.content && read.node.childCount === 1 && node.childCount === 1 && node.firstChild!.type.name === "paragraph" && read.node.type === node.type) {
    const stored = read.source.text.slice(read.source.marker.length);
    const before = convert([read.node.firstChild!]);
    const after = convert([node.firstChild!]);
    const spliced = spliceEdit(stored, before, after, true);
    if (spliced !== after && !spliced.includes("\n")) return read.source.marker + spliced;
  }
  const content = read?.content
    ? sequenceMarkdown(children, read.content, source, convert, true)
    : children.map((child) => convert([child])).filter((text) => text !== "").join("\n");
  const body = indented(content.replace(/^\n+/, "").replace(/\n+$/, ""), marker.length);
  return marker + box + (body.trim() === "" ? "&nbsp;" : body);
}

/** A list the user changed: items not touched as stored, the others written anew in its own style. */
function listMarkdown(nodes: readonly DocumentNode[], list: ReadList, source: DocumentSource): string {
  const pieces: Piece[] = [];
  let previousMarker: string | null = null;
  const items = itemsOf(nodes).filter((item) => ITEM_TYPES.has(item.type.name));
  const present = new Set(items);
  for (const item of items) {
    const at = source.itemAt.get(item) ?? firstOwner(item, source);
    let read = at && at.list === list ? list.items[at.index]! : null;
    if (!read) {
      // An item changed through and through where a stored one stood, that stored one gone.
      const last = pieces[pieces.length - 1];
      const candidate = list.items[last ? (last.index >= 0 ? last.index + 1 : -1) : 0];
      if (candidate && !present.has(candidate.node) && candidate.node.type === item.type) read = candidate;
    }
    const marker: string = read ? read.source.marker : newMarker(list, previousMarker);
    pieces.push({ text: itemMarkdown(item, read, list, marker, source), index: read ? list.items.indexOf(read) : -1 });
    previousMarker = marker;
  }
  let text = "";
  pieces.forEach((piece, at) => {
    if (at > 0) {
      const previous = pieces[at - 1]!;
      text += previous.index >= 0 && piece.index === previous.index + 1 ? list.items[previous.index]!.source.after : list.source.loose ? "\n\n" : "\n";
    }
    text += piece.text;
  });
  return text;
}

/**
 * The Markdown to store for `doc` read from `source`: the blocks read and
 * not touched as stored, the others through `convert` (the whole document's
 * conversion of those nodes).
 */
export function sourcedMarkdown(doc: DocumentNode, source: DocumentSource, convert: ConvertNodes): string {
  return sequenceMarkdown(childrenOf(doc), source.top, source, convert, false);
}

/**
 * Puts `markdown` into the editor in place of its document, as the toolkit's
 * setContent does without an update, and keeps what it was read from in the
 * hold for the saves that follow.
 */
export function replaceDocument(editor: Editor, hold: { source: DocumentSource | null }, markdown: string, baseUrl: string): void {
  const read = readDocument(markdown, baseUrl, editor.schema, () => markdownToHtml(markdown, baseUrl));
  editor
    .chain()
    .setMeta("preventUpdate", true)
    .command(({ tr }) => {
      tr.replaceWith(0, tr.doc.content.size, read.doc);
      return true;
    })
    .run();
  hold.source = read.source;
}
