// What the rules ask of an element, in one place so they agree.

import { escapeAttributeValue } from "../urlAttributes";

const XHTML = "http://www.w3.org/1999/xhtml";
const STYLED = /color|background|font|padding|text-align|border-(?:color|width|style)/i;

/** An element of the HTML namespace (not SVG or MathML) named tagName, in upper case. */
export function isHtmlElement(node: Node, tagName: string): node is HTMLElement {
  return node.nodeName === tagName && (node as Element).namespaceURI === XHTML;
}

/** A `style` attribute that carries something Markdown cannot hold. */
export function hasStyledAttribute(node: Element): boolean {
  const style = node.getAttribute("style");
  return style !== null && style !== "" && STYLED.test(style);
}

/** The element's `style` attribute, written back unchanged. */
export function styleAttribute(node: Element): string {
  return `style="${escapeAttributeValue(node.getAttribute("style") ?? "")}"`;
}

/** One declaration of the element's style as the style parser reports it; "" when unset. */
export function styleValue(node: Node, property: "color" | "backgroundColor" | "textAlign"): string {
  return (node as HTMLElement).style?.[property] ?? "";
}
