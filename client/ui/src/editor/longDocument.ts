// A long document's blocks past its first screens are laid out only when
// they come near the view (the style sheet does it for a root marked
// is-long). The mark follows the document of each state, so it is on the
// root before the first long body is drawn and goes with it.
//
// The web view's own move to the document's end reads the layout, which a
// block out of view does not have: in WebKitGTK, Ctrl+End in a long note put
// the caret at the start of its last paragraph, and a line typed there went
// in front of it. In a long document the editor makes that move itself: the
// selection it sets brings the block into the view's layout.
//
// WebKitGTK still styles every element of a block it does not lay out, about
// half a second for a 1 MB note's opening. A long note taken in therefore
// draws its first blocks alone: the others are marked far (out of the page's
// layout, unstyled) and come into it a few at a time once the first screen is
// painted, each step in a frame of its own. The block holding the caret is
// always drawn (a note opens with the caret at its end); a move to the end
// brings them all in at once.

import { Extension, type Editor } from "@tiptap/core";
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, Selection, TextSelection, type EditorState, type Transaction } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

/**
 * Document size (the toolkit's positions, about the text's characters) from
 * which a body counts as long: far above a visit note, far below the 1 MB
 * records whose full layout held their opening up for seconds.
 */
export const LONG_DOCUMENT_SIZE = 100_000;

export const LONG_DOCUMENT_CLASS = "is-long";

/** The blocks a long note draws with its first paint: more than a screen of short ones. */
export const FIRST_BLOCKS = 20;
/** Blocks brought into the layout per step: a few tens of milliseconds of styling in WebKitGTK. */
export const BLOCKS_PER_STEP = 40;
/** Time without a key or caret move of the user's before the next step. */
const QUIET_MS = 150;
export const FAR_BLOCK_CLASS = "is-far";

/** Blocks from `shownUpTo` (an index among the document's blocks) on are far; none when Infinity. */
interface FarBlocks {
  shownUpTo: number;
  /** The block holding the caret, drawn wherever it is. */
  caretBlock: number;
  decorations: DecorationSet;
}

type FarBlocksMeta = { showUpTo: number };

const farBlocksKey = new PluginKey<FarBlocks>("longDocumentFarBlocks");
const ALL_SHOWN: FarBlocks = { shownUpTo: Infinity, caretBlock: -1, decorations: DecorationSet.empty };

const caretBlockOf = (state: EditorState): number => state.selection.$head.index(0);

function farFrom(state: EditorState, shownUpTo: number): FarBlocks {
  const { doc } = state;
  if (shownUpTo >= doc.childCount) return ALL_SHOWN;
  const caretBlock = caretBlockOf(state);
  const decorations: Decoration[] = [];
  doc.forEach((block: ProseMirrorNode, offset, index) => {
    if (index < shownUpTo || index === caretBlock) return;
    decorations.push(Decoration.node(offset, offset + block.nodeSize, { class: FAR_BLOCK_CLASS }));
  });
  return { shownUpTo, caretBlock, decorations: DecorationSet.create(doc, decorations) };
}

/**
 * Marks the blocks of a long body this transaction brings in as far, past
 * the first ones; a short body is drawn whole as before.
 */
export function drawFirstBlocksOnly(tr: Transaction): Transaction {
  const showUpTo = tr.doc.content.size >= LONG_DOCUMENT_SIZE ? FIRST_BLOCKS : Infinity;
  return tr.setMeta(farBlocksKey, { showUpTo } satisfies FarBlocksMeta);
}

/** How many of the document's blocks are drawn; Infinity when all are. */
export function blocksShown(state: EditorState): number {
  return farBlocksKey.getState(state)?.shownUpTo ?? Infinity;
}

/**
 * Brings the far blocks into the layout, BLOCKS_PER_STEP at a time, each step
 * after the frame that drew the last one and after a quiet moment when the
 * user types or moves the caret. Stops when all are in, when the editor is
 * gone or when the returned function is called.
 */
export function showFarBlocksInSteps(editor: Editor): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let frame: number | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    if (frame !== null) cancelAnimationFrame(frame);
    timer = null;
    frame = null;
  };
  const stop = () => {
    cancel();
    editor.off("transaction", pause);
  };
  const step = () => {
    timer = null;
    if (editor.isDestroyed) return stop();
    const shown = blocksShown(editor.state);
    if (shown === Infinity) return stop();
    const meta: FarBlocksMeta = { showUpTo: shown + BLOCKS_PER_STEP };
    editor.view.dispatch(editor.state.tr.setMeta(farBlocksKey, meta).setMeta("addToHistory", false));
    if (blocksShown(editor.state) === Infinity) return stop();
    frame = requestAnimationFrame(() => {
      frame = null;
      timer = setTimeout(step, 0);
    });
  };
  function pause({ transaction }: { transaction: Transaction }) {
    if (transaction.getMeta(farBlocksKey) !== undefined) return;
    cancel();
    timer = setTimeout(step, QUIET_MS);
  }
  editor.on("transaction", pause);
  timer = setTimeout(step, 0);
  return stop;
}

export const LongDocument = Extension.create({
  name: "longDocument",

  addKeyboardShortcuts() {
    const toEnd = (extend: boolean) => () => {
      const { state, view } = this.editor;
      if (state.doc.content.size < LONG_DOCUMENT_SIZE) return false;
      const end = Selection.atEnd(state.doc);
      const selection = extend ? TextSelection.between(state.selection.$anchor, end.$head) : end;
      const meta: FarBlocksMeta = { showUpTo: Infinity };
      view.dispatch(state.tr.setSelection(selection).setMeta(farBlocksKey, meta).scrollIntoView());
      return true;
    };
    return { "Mod-End": toEnd(false), "Shift-Mod-End": toEnd(true) };
  },

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("longDocument"),
        props: {
          attributes: (state): Record<string, string> =>
            state.doc.content.size >= LONG_DOCUMENT_SIZE ? { class: LONG_DOCUMENT_CLASS } : {},
        },
      }),
      new Plugin<FarBlocks>({
        key: farBlocksKey,
        state: {
          init: () => ALL_SHOWN,
          apply(tr, far, _old, state) {
            const meta = tr.getMeta(farBlocksKey) as FarBlocksMeta | undefined;
            if (meta !== undefined) return farFrom(state, meta.showUpTo);
            if (far.shownUpTo === Infinity) return far;
            // A far block is out of the layout: the caret could not be drawn in it.
            const caretBlock = caretBlockOf(state);
            if (caretBlock >= far.shownUpTo && caretBlock !== far.caretBlock) return farFrom(state, far.shownUpTo);
            if (!tr.docChanged) return far;
            return { ...far, decorations: far.decorations.map(tr.mapping, tr.doc) };
          },
        },
        props: {
          decorations: (state) => farBlocksKey.getState(state)?.decorations,
        },
      }),
    ];
  },
});
