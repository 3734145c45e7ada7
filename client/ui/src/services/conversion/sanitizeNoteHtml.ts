// Note HTML placed anywhere but the editor (the printable export, previews)
// goes through this allow-list, fitted to what the stored dialect holds.

import DOMPurify, { type Config, type DOMPurify as Purifier } from "dompurify";

import { keptStyle } from "./styleDeclarations";

const ALLOWED_TAGS = [
  // what the Markdown converter writes
  "p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "code", "em", "strong", "del", "a", "img",
  "br", "hr", "ul", "ol", "li",
  // the HTML islands of the dialect
  "table", "colgroup", "col", "thead", "tbody", "tfoot", "tr", "th", "td", "span", "div", "u", "s", "mark",
  "label", "input",
];

/** Attributes that hold no URL; everything else allowed is checked against SAFE_URL. */
const PLAIN_ATTRIBUTES = [
  "colspan", "rowspan", "data-note-id", "data-type", "data-checked", "checked", "disabled", "type", "start", "align",
];
const ALLOWED_ATTR = ["href", "src", "alt", "title", "class", "style", ...PLAIN_ATTRIBUTES];

const SAFE_URL = /^(?:https?:|mailto:|att:\/\/|media\/|#|data:image\/|blob:)/i;

const CONFIG: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ADD_URI_SAFE_ATTR: PLAIN_ATTRIBUTES,
  ALLOWED_URI_REGEXP: SAFE_URL,
  ALLOW_DATA_ATTR: false,
};

let purifier: Purifier | undefined;

function notePurifier(): Purifier {
  if (purifier) return purifier;
  const instance = DOMPurify(window);
  // Checkboxes are the only form control a note holds.
  instance.addHook("uponSanitizeElement", (node, data) => {
    if (data.tagName === "input" && (node as Element).getAttribute("type")?.toLowerCase() !== "checkbox") {
      node.parentNode?.removeChild(node);
    }
  });
  // The library lets an image take any data: URL; a note's are pictures only.
  // Styles keep the properties of the one table in styleDeclarations.ts.
  instance.addHook("uponSanitizeAttribute", (_node, data) => {
    if (data.attrName === "style") {
      const style = keptStyle(data.attrValue);
      if (style === null) data.keepAttr = false;
      else data.attrValue = style;
      return;
    }
    const value = data.attrValue.trim().toLowerCase();
    if ((data.attrName === "src" || data.attrName === "href") && value.startsWith("data:") && !value.startsWith("data:image/")) {
      data.keepAttr = false;
    }
  });
  purifier = instance;
  return instance;
}

export function sanitizeNoteHtml(html: string): string {
  return notePurifier().sanitize(html, CONFIG) as string;
}
