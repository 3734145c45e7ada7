// A note-link anchor back to [[Title|id]]; the title is the converted (escaped) text.
// The reader escapes a link's title itself when it draws the anchor, so the
// character references the text escaping wrote are turned back here: once
// is enough.

import type TurndownService from "turndown";

function unescapeReferences(title: string): string {
  return title.replace(/&lt;/g, "<").replace(/&amp;/g, "&");
}

export const noteLink: TurndownService.Rule = {
  filter: (node) => node.nodeName === "A" && (node as Element).classList.contains("note-link"),
  replacement: (content, node) => `[[${unescapeReferences(content)}|${(node as Element).getAttribute("data-note-id") ?? ""}]]`,
};
