// Inline marks Markdown has no syntax for (underline, styled spans) as
// inline HTML, whose content is still read as Markdown; and strikethrough.

import type TurndownService from "turndown";

import { hasStyledAttribute, isHtmlElement, styleAttribute } from "./styled";

export const styledInlineSpan: TurndownService.Rule = {
  filter: (node) => isHtmlElement(node, "SPAN") && hasStyledAttribute(node),
  replacement: (content, node) => `<span ${styleAttribute(node as Element)}>${content}</span>`,
};

export const strikethrough: TurndownService.Rule = {
  filter: ["s", "del"],
  replacement: (content) => `~~${content}~~`,
};

export const underline: TurndownService.Rule = {
  filter: "u",
  replacement: (content) => `<u>${content}</u>`,
};
