// A note-link anchor back to [[Title|id]]; the title is the converted (escaped) text.

import type TurndownService from "turndown";

export const noteLink: TurndownService.Rule = {
  filter: (node) => node.nodeName === "A" && (node as Element).classList.contains("note-link"),
  replacement: (content, node) => `[[${content}|${(node as Element).getAttribute("data-note-id") ?? ""}]]`,
};
