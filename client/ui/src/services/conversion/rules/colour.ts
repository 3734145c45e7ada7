// Colours: a coloured cell keeps its fill, coloured text only its colour.

import type TurndownService from "turndown";

import { isHtmlElement, styleValue } from "./styled";

export const colouredCell: TurndownService.Rule = {
  filter: (node) => (node.nodeName === "TD" || node.nodeName === "TH") && styleValue(node, "backgroundColor") !== "",
  replacement: (content, node) => {
    const tag = node.nodeName.toLowerCase();
    return `<${tag} style="background-color: ${styleValue(node, "backgroundColor")}">${content}</${tag}>`;
  },
};

export const textColor: TurndownService.Rule = {
  filter: (node) => isHtmlElement(node, "SPAN") && styleValue(node, "color") !== "",
  replacement: (content, node) => `<span style="color: ${styleValue(node, "color")}">${content}</span>`,
};
