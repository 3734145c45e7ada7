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

import { Extension } from "@tiptap/core";
import { Plugin, PluginKey, Selection, TextSelection } from "@tiptap/pm/state";

/**
 * Document size (the toolkit's positions, about the text's characters) from
 * which a body counts as long: far above a visit note, far below the 1 MB
 * records whose full layout held their opening up for seconds.
 */
export const LONG_DOCUMENT_SIZE = 100_000;

export const LONG_DOCUMENT_CLASS = "is-long";

export const LongDocument = Extension.create({
  name: "longDocument",

  addKeyboardShortcuts() {
    const toEnd = (extend: boolean) => () => {
      const { state, view } = this.editor;
      if (state.doc.content.size < LONG_DOCUMENT_SIZE) return false;
      const end = Selection.atEnd(state.doc);
      const selection = extend ? TextSelection.between(state.selection.$anchor, end.$head) : end;
      view.dispatch(state.tr.setSelection(selection).scrollIntoView());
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
    ];
  },
});
