// Checklist items. The stored dialect's HTML holds an item's content directly
// in its `li` (a loose item's in paragraphs); the editor writes a `label`
// with the checkbox, then a `div` with the content, which the HTML-to-Markdown
// rule reads. The toolkit looks for the content in the first `div` anywhere
// inside the item, which for a dialect item is a block of its content or of a
// nested item; only the item's own `div` is its content wrapper.

import { TaskItem } from "@tiptap/extension-list";

export const NoteTaskItem = TaskItem.extend({
  parseHTML() {
    return [
      {
        tag: `li[data-type="${this.name}"]`,
        priority: 51,
        contentElement: (element: HTMLElement) => element.querySelector(":scope > div") ?? element,
      },
    ];
  },
});
