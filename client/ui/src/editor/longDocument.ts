// Marks the editor's root as holding a long document, which the style sheet
// lays out only near the view. The mark follows the document of each state,
// so it is on the root before the first long body is drawn and goes with it.

import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";

/**
 * Document size (the toolkit's positions, about the text's characters) from
 * which a body counts as long: far above a visit note, far below the 1 MB
 * records whose full layout held their opening up for seconds.
 */
export const LONG_DOCUMENT_SIZE = 100_000;

export const LONG_DOCUMENT_CLASS = "is-long";

export const LongDocument = Extension.create({
  name: "longDocument",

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
