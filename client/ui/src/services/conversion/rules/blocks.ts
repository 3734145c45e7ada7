// Blocks Markdown cannot hold, kept as HTML islands. An HTML block is not
// read as Markdown when the note is opened again, so what an island holds is
// written as HTML too: Markdown inside it would come back as literal
// asterisks and backslashes, and gain more of them at every save.

import type TurndownService from "turndown";

import { hasStyledAttribute, isHtmlElement, styleAttribute, styleValue } from "./styled";

const ALIGNABLE = ["P", "H1", "H2", "H3", "H4", "H5", "H6"];
const STYLED_TABLE_PARTS =
  "td[style], th[style], tr[style], col[style], colgroup, td[colspan], td[rowspan], th[colspan], th[rowspan]";

function isAligned(node: Node): boolean {
  if (!ALIGNABLE.includes(node.nodeName)) return false;
  const align = styleValue(node, "textAlign");
  return align !== "" && align !== "left" && align !== "start";
}

export const alignedBlock: TurndownService.Rule = {
  filter: (node) => isAligned(node),
  replacement: (_content, node) => {
    const tag = node.nodeName.toLowerCase();
    const inner = (node as HTMLElement).innerHTML.trim();
    return `\n\n<${tag} style="text-align: ${styleValue(node, "textAlign")}">${inner}</${tag}>\n\n`;
  },
};

export const styledDiv: TurndownService.Rule = {
  filter: (node) => isHtmlElement(node, "DIV") && hasStyledAttribute(node),
  replacement: (_content, node) => `<div ${styleAttribute(node as Element)}>${(node as HTMLElement).innerHTML}</div>`,
};

/** The editor's tables always carry a column group, so every one of them is kept whole. */
export const styledTable: TurndownService.Rule = {
  filter: (node) =>
    isHtmlElement(node, "TABLE") && (hasStyledAttribute(node) || node.querySelector(STYLED_TABLE_PARTS) !== null),
  replacement: (_content, node) => `\n\n${(node as HTMLElement).outerHTML}\n\n`,
};
