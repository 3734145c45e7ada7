// A note's HTML read into a document of the editor's schema: what the
// toolkit's createDocument does, with its pass that drops the line-break text
// between tags made cheaper. That pass walked every node of the parsed page
// from script; WebKitGTK took 35-165 ms of a 1 MB note's opening in it, and a
// tree walker that visits the text alone takes 10-20 ms.

import { DOMParser as DocumentParser, type Node as ProseMirrorNode, type Schema } from "@tiptap/pm/model";

/** The text the toolkit drops before reading: a line break, alone or followed by two blanks. */
const BREAK_BETWEEN_TAGS = /^(\n\s\s|\n)$/;

/** The document createDocument(html, schema) builds, node for node. */
export function documentFromHtml(html: string, schema: Schema): ProseMirrorNode {
  return DocumentParser.fromSchema(schema).parse(parsedBody(html));
}

/** The page's reading of `html`, without the line-break text between tags. */
export function parsedBody(html: string): HTMLElement {
  const body = new window.DOMParser().parseFromString(`<body>${html}</body>`, "text/html").body;
  const walker = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  const dropped: Node[] = [];
  for (let text = walker.nextNode(); text !== null; text = walker.nextNode()) {
    const value = text.nodeValue ?? "";
    if (value.length <= 3 && BREAK_BETWEEN_TAGS.test(value)) dropped.push(text);
  }
  for (const text of dropped) text.parentNode?.removeChild(text);
  return body;
}
