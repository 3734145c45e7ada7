// Lists as people write them: "- " and "1. " markers, the item's text
// indented to the marker's width, and tight (no blank line between items)
// unless an item holds more than one paragraph or another block, which
// Markdown can only say with a blank line. The editor always wraps an item's
// text in a paragraph; written as the converter writes a paragraph, every
// list came back loose, with lines of blanks between its items.

import type TurndownService from "turndown";

const LIST_TAGS = new Set(["UL", "OL"]);

/** The list item an element's content belongs to: its parent, or a checklist item's content wrapper. */
function itemOf(node: Node): HTMLElement | null {
  const parent = node.parentNode;
  if (parent?.nodeName === "LI") return parent as HTMLElement;
  if (parent?.nodeName === "DIV" && parent.parentNode?.nodeName === "LI" && (parent.parentNode as Element).getAttribute("data-type") === "taskItem") {
    return parent.parentNode as HTMLElement;
  }
  return null;
}

/** The item's blocks: a checklist item's are inside its content wrapper. */
function itemBlocks(item: HTMLElement): Element[] {
  const wrapper = item.getAttribute("data-type") === "taskItem" ? [...item.children].find((child) => child.nodeName === "DIV") : item;
  return wrapper ? [...wrapper.children] : [];
}

/** An item of one paragraph, then only lists: written without blank lines. */
export function isTightItem(item: HTMLElement): boolean {
  const blocks = itemBlocks(item);
  return blocks.every((block, index) => LIST_TAGS.has(block.nodeName) || (block.nodeName === "P" && index === 0));
}

/** Every line after the first indented by `width` blanks; empty lines stay empty. */
export function indentLines(text: string, width: number): string {
  const pad = " ".repeat(width);
  return text.replace(/\n(?!\n|$)/g, `\n${pad}`);
}

/** An item's content as written after its marker. */
export function itemContent(content: string, width: number): string {
  return indentLines(content.replace(/^\n+/, "").replace(/\n+$/, ""), width);
}

export const itemParagraph: TurndownService.Rule = {
  filter: (node) => {
    if (node.nodeName !== "P") return false;
    const item = itemOf(node);
    return item !== null && isTightItem(item);
  },
  replacement: (content) => `\n${content}\n`,
};

export const list: TurndownService.Rule = {
  filter: ["ul", "ol"],
  replacement: (content, node) => {
    const body = content.replace(/^\n+/, "").replace(/\n+$/, "");
    return itemOf(node) !== null ? `\n${body}\n` : `\n\n${body}\n\n`;
  },
};

export const listItem: TurndownService.Rule = {
  filter: "li",
  replacement: (content, node) => {
    const parent = node.parentNode as Element | null;
    let marker = "- ";
    if (parent?.nodeName === "OL") {
      const start = Number(parent.getAttribute("start") ?? "1");
      const index = Array.prototype.indexOf.call(parent.children, node);
      marker = `${(Number.isFinite(start) ? start : 1) + index}. `;
    }
    let text = itemContent(content, marker.length);
    // The reader takes an item with no text for the end of the list.
    if (text.trim() === "") text = "&nbsp;";
    return marker + text + (node.nextSibling ? "\n" : "");
  },
};
