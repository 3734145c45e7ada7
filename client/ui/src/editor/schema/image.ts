// Attachment images: block nodes whose source is never a `data:` URL. The
// toolkit's own rule skips only sources written exactly "data:"; here the
// check ignores case and blanks, and holds for inserted images as well.

import Image from "@tiptap/extension-image";

export function isDataUrl(src: unknown): boolean {
  return typeof src === "string" && src.trim().toLowerCase().startsWith("data:");
}

export const NoteImage = Image.extend({
  parseHTML() {
    return [{ tag: "img[src]", getAttrs: (element) => (isDataUrl((element as HTMLElement).getAttribute("src")) ? false : null) }];
  },

  addCommands() {
    const parent = this.parent?.();
    return {
      ...parent,
      setImage:
        (options) =>
        (props) =>
          isDataUrl(options.src) ? false : (parent?.setImage?.(options)(props) ?? false),
    };
  },
});
