// Alignment of headings and paragraphs. The default alignment is written as
// no style at all: every paragraph carrying "text-align: left" would swell
// each table the dialect keeps as raw HTML, and say nothing.

import TextAlign from "@tiptap/extension-text-align";

export const NoteTextAlign = TextAlign.extend({
  addGlobalAttributes() {
    const [entry] = this.parent?.() ?? [];
    if (!entry) return [];
    const textAlign = entry.attributes.textAlign!;
    const renderAligned = textAlign.renderHTML!;
    return [
      {
        ...entry,
        attributes: {
          textAlign: {
            ...textAlign,
            renderHTML: (attributes) =>
              attributes.textAlign === this.options.defaultAlignment ? {} : renderAligned(attributes),
          },
        },
      },
    ];
  },
});
