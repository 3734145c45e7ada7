// Checkboxes and the editor's checklist items. A checklist item holds its
// checkbox in a `label` for display only; its state is the item's
// `data-checked`, and the item is written as a GFM task item.

import type TurndownService from "turndown";

import { itemContent } from "./lists";

const ITEM_INDENT = "  ";

function isTaskItem(node: Node | null): node is HTMLElement {
  return node?.nodeName === "LI" && (node as Element).getAttribute("data-type") === "taskItem";
}

/** The display checkbox of a checklist item (li > label > input), already said by the item's marker. */
function isTaskItemCheckbox(node: Node): boolean {
  const label = node.parentNode;
  return label?.nodeName === "LABEL" && isTaskItem(label.parentNode);
}

export const checkbox: TurndownService.Rule = {
  filter: (node) =>
    node.nodeName === "INPUT" && (node as Element).getAttribute("type")?.toLowerCase() === "checkbox" && !isTaskItemCheckbox(node),
  replacement: (_content, node) => ((node as HTMLInputElement).checked ? "[x] " : "[ ] "),
};

/**
 * Laid out as the plain items are (lists.ts): the content indented to the
 * item's text, so nested lists stay inside it, and tight. The reader takes
 * an item with no text for an ordinary one, so an empty item keeps a
 * non-breaking space.
 */
export const taskItem: TurndownService.Rule = {
  filter: (node) => isTaskItem(node),
  replacement: (content, node) => {
    const marker = (node as Element).getAttribute("data-checked") === "true" ? "- [x] " : "- [ ] ";
    let text = itemContent(content, ITEM_INDENT.length);
    if (text.trim() === "") text = "&nbsp;";
    return marker + text + (node.nextSibling ? "\n" : "");
  },
};
