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
// draws its first blocks alone: the others are far (out of the page's
// layout, unstyled) until its first screen is painted, and then come into it
// at once. The block holding the caret is always drawn (a note opens with the
// caret at its end), and a move to the end brings them all in.

import { Extension, type Editor } from "@tiptap/core";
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
/** The block holding the caret when it lies among the far ones: drawn all the same. */
export const NEAR_BLOCK_CLASS = "is-near";
/** The attribute naming an editor's root in the rule that keeps its far blocks out. */
const ROOT_ATTRIBUTE = "data-drawn-blocks";

/** Blocks from `shownUpTo` (an index among the document's blocks) on are far; none when Infinity. */
interface FarBlocks {
  shownUpTo: number;
  /** At most one: the caret's block when it is far. */
  decorations: DecorationSet;
}

type FarBlocksMeta = { showUpTo: number };

const farBlocksKey = new PluginKey<FarBlocks>("longDocumentFarBlocks");
const ALL_SHOWN: FarBlocks = { shownUpTo: Infinity, decorations: DecorationSet.empty };

// The far blocks are kept out by one style rule on the blocks' places, not by
// a mark on each: ProseMirror compares every block's marks at every key, and
// with thousands of them typing slowed by tens of milliseconds a key in the
// desktop window's engine until the last block came in.
function farFrom(state: EditorState, shownUpTo: number): FarBlocks {
  const { doc } = state;
  if (shownUpTo >= doc.childCount) return ALL_SHOWN;
  const { $head } = state.selection;
  const caretBlock = $head.index(0);
  if (caretBlock < shownUpTo) return { shownUpTo, decorations: DecorationSet.empty };
  const from = $head.posAtIndex(caretBlock, 0);
  const near = Decoration.node(from, from + doc.child(caretBlock).nodeSize, { class: NEAR_BLOCK_CLASS });
  return { shownUpTo, decorations: DecorationSet.create(doc, [near]) };
}

/** The rule keeping the far blocks of the editor whose root carries `id` out of the page. */
function farRule(id: string, shownUpTo: number): string {
  if (shownUpTo === Infinity) return "";
  return `.ProseMirror[${ROOT_ATTRIBUTE}="${id}"] > :nth-child(n+${shownUpTo + 1}):not(.${NEAR_BLOCK_CLASS}) { display: none; }`;
}

let editorsMade = 0;

/**
 * Marks the blocks of a long body this transaction brings in as far, past
 * the first ones; a short body is drawn whole as before.
 */
export function drawFirstBlocksOnly(tr: Transaction): Transaction {
  const showUpTo = tr.doc.content.size >= LONG_DOCUMENT_SIZE ? FIRST_BLOCKS : Infinity;
  return tr.setMeta(farBlocksKey, { showUpTo } satisfies FarBlocksMeta);
}

/** How many of the document's blocks are drawn; Infinity when all are. */
function blocksShown(state: EditorState): number {
  return farBlocksKey.getState(state)?.shownUpTo ?? Infinity;
}

/**
 * Brings the far blocks into the layout in one step, once the first screen
 * is painted (the caller runs it after that frame). In steps of a few tens
 * of blocks the note stayed partly out of the layout for seconds, and every
 * key typed meanwhile cost WebKitGTK two to three times its usual time; in
 * one step the user waits once, before the first key. Nothing when the
 * editor is gone or the returned function was called first.
 */
export function showFarBlocksAfterPaint(editor: Editor): () => void {
  const timer = setTimeout(() => {
    if (editor.isDestroyed || blocksShown(editor.state) === Infinity) return;
    const meta: FarBlocksMeta = { showUpTo: Infinity };
    editor.view.dispatch(editor.state.tr.setMeta(farBlocksKey, meta).setMeta("addToHistory", false));
  }, 0);
  return () => clearTimeout(timer);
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
    const id = String(++editorsMade);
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
            if (!tr.docChanged && !tr.selectionSet) return far;
            // Blocks the user adds or removes among the drawn ones move the
            // far ones' places: the same blocks stay drawn.
            const added = tr.doc.childCount - tr.before.childCount;
            const editedDrawn = tr.selection.$head.index(0) < far.shownUpTo + Math.max(0, added);
            return farFrom(state, editedDrawn ? Math.max(0, far.shownUpTo + added) : far.shownUpTo);
          },
        },
        props: {
          decorations: (state) => farBlocksKey.getState(state)?.decorations,
          attributes: (): Record<string, string> => ({ [ROOT_ATTRIBUTE]: id }),
        },
        view: (view) => {
          const rule = view.dom.ownerDocument.createElement("style");
          view.dom.ownerDocument.head.append(rule);
          const update = (state: EditorState) => {
            const text = farRule(id, farBlocksKey.getState(state)?.shownUpTo ?? Infinity);
            if (rule.textContent !== text) rule.textContent = text;
          };
          update(view.state);
          return { update: (updated) => update(updated.state), destroy: () => rule.remove() };
        },
      }),
    ];
  },
});
