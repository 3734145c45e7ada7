// The Markdown a save stores for the editor's document, converted block by
// block and kept per block: the toolkit's documents are persistent, so a
// top-level block the user did not touch is the same node object in every
// later document, and its Markdown is already known. A keystroke in a 1 MB
// note then costs its save one block's conversion instead of the whole body
// (seconds in the desktop window's engine). The result is byte for byte what
// converting the whole document's HTML gives; where the blocks cannot be cut
// apart, the whole document is converted as before.

import { getHTMLFromFragment } from "@tiptap/core";
import type { Node as DocumentNode, Schema } from "@tiptap/pm/model";
import { DOMSerializer, Fragment } from "@tiptap/pm/model";

import { htmlToMarkdown, storedReferenceContext } from "../services/conversion/htmlToMarkdown";
import { htmlBlocksToMarkdown, joinMarkdownBlocks, standsAlone } from "../services/conversion/markdownBlocks";
import { sourcedMarkdown, type DocumentSource } from "./sourceDocument";

interface Converted {
  /** The session's addresses the conversion turned back into references. */
  context: string;
  markdown: string;
}

/** Per block node: dropped with the node once no document holds it. */
const converted = new WeakMap<DocumentNode, Converted>();

let inertDocument: Document | null = null;

/** Blocks are drawn in a document of their own: an image element made there loads nothing. */
function inert(): Document {
  inertDocument ??= document.implementation.createHTMLDocument("");
  return inertDocument;
}

/** A block's HTML, or null when it cannot be converted apart from its neighbours. */
function blockHtml(serializer: DOMSerializer, node: DocumentNode): string | null {
  const element = serializer.serializeNode(node, { document: inert() });
  return element.nodeType === 1 && standsAlone(element.nodeName.toUpperCase()) ? (element as Element).outerHTML : null;
}

function known(node: DocumentNode, context: string): string | null {
  const entry = converted.get(node);
  return entry !== undefined && entry.context === context ? entry.markdown : null;
}

/** Converts `nodes` in one pass and keeps their Markdown; false when they cannot be converted apart. */
function convert(nodes: readonly DocumentNode[], schema: Schema, context: string): boolean {
  const serializer = DOMSerializer.fromSchema(schema);
  const blocks: string[] = [];
  for (const node of nodes) {
    const html = blockHtml(serializer, node);
    if (html === null) return false;
    blocks.push(html);
  }
  const markdown = htmlBlocksToMarkdown(blocks);
  if (markdown === null) return false;
  nodes.forEach((node, index) => converted.set(node, { context, markdown: markdown[index]! }));
  return true;
}

/** The Markdown of top-level `nodes` joined as in the whole document's conversion. */
function nodesMarkdown(nodes: readonly DocumentNode[], schema: Schema): string {
  const context = storedReferenceContext();
  const stale = nodes.filter((node) => known(node, context) === null);
  if (stale.length > 0 && !convert(stale, schema, context)) return htmlToMarkdown(getHTMLFromFragment(Fragment.fromArray([...nodes]), schema));
  return joinMarkdownBlocks(nodes.map((node) => known(node, context)!));
}

/**
 * The Markdown to store for `doc`: what htmlToMarkdown gives for the whole
 * document's HTML; with the `source` it was read from, every block the user
 * did not touch as it was stored (sourceDocument.ts).
 */
export function documentMarkdown(doc: DocumentNode, schema: Schema, source?: DocumentSource | null): string {
  if (source) return sourcedMarkdown(doc, source, (nodes) => nodesMarkdown(nodes, schema));
  const context = storedReferenceContext();
  const stale: DocumentNode[] = [];
  doc.forEach((node) => {
    if (known(node, context) === null) stale.push(node);
  });
  if (stale.length > 0 && !convert(stale, schema, context)) return htmlToMarkdown(getHTMLFromFragment(doc.content, schema));
  const blocks: string[] = [];
  doc.forEach((node) => blocks.push(known(node, context)!));
  return joinMarkdownBlocks(blocks);
}

/**
 * Text handed to one pass of the warm-up (by the blocks' sizes): a keystroke
 * waits behind at most one pass, a few milliseconds in the desktop window.
 */
const WARM_PASS_SIZE = 1_500;

/**
 * Converts blocks of `doc` not yet known, a few at a time, until `deadline`
 * (a `performance.now()` time). True when there is nothing left to do: the
 * next save converts only what changes from here on.
 */
export function warmDocumentMarkdown(doc: DocumentNode, schema: Schema, deadline: number): boolean {
  const context = storedReferenceContext();
  const stale: DocumentNode[] = [];
  doc.forEach((node) => {
    if (known(node, context) === null) stale.push(node);
  });
  let next = 0;
  while (next < stale.length) {
    if (performance.now() >= deadline) return false;
    const pass: DocumentNode[] = [];
    // The stored text's length stands in for its HTML's: the pass is cut before anything is drawn.
    for (let size = 0; next < stale.length && size < WARM_PASS_SIZE; next++) {
      pass.push(stale[next]!);
      size += stale[next]!.nodeSize;
    }
    // A document that cannot be cut apart is converted whole at each save: nothing to warm.
    if (!convert(pass, schema, context)) return true;
  }
  return true;
}

/** Time one slice of the warm-up takes at most (a pass may run past it), then the page's other work goes first. */
const WARM_SLICE_MS = 6;

/**
 * Quiet the user leaves the editor before the warm-up goes on: a slice that
 * runs when a key arrives holds the key back, and in the desktop window a 1 MB
 * note's keys came to paint tens of milliseconds later at p95 while it ran.
 * Well below the autosave's delay, so a pause in typing warms what the save
 * after it would otherwise convert.
 */
export const WARM_QUIET_MS = 150;

interface WarmedEditor {
  readonly isDestroyed: boolean;
  readonly state: { doc: DocumentNode };
  readonly schema: Schema;
  on(event: "transaction", listener: () => void): unknown;
  off(event: "transaction", listener: () => void): unknown;
}

/**
 * Converts the blocks of the editor's document in slices between the
 * page's other work, so that even the first save after opening a long note
 * converts only what was changed. Each of the editor's transactions (a key,
 * a caret move) puts it off until the user has been quiet for a while; a save
 * in between converts what is left itself. Stops when done, when the editor
 * is gone or when the returned function is called.
 */
export function warmInSlices(editor: WarmedEditor): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    editor.off("transaction", pause);
  };
  const slice = () => {
    timer = null;
    if (editor.isDestroyed) return stop();
    if (warmDocumentMarkdown(editor.state.doc, editor.schema, performance.now() + WARM_SLICE_MS)) return stop();
    timer = setTimeout(slice, 0);
  };
  function pause() {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(slice, WARM_QUIET_MS);
  }
  editor.on("transaction", pause);
  timer = setTimeout(slice, 0);
  return stop;
}
