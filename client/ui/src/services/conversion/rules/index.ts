// The program's rules. The converter tries the rule added last first, so
// they are added in reverse of the order in which they must be tried.
// "underline", "taskItem" and the list rules match elements no other rule
// matches (the aligned paragraph is tried before the item's paragraph);
// where they stand among the others does not matter, only that they win
// over the converter's standard rules.

import type TurndownService from "turndown";

import { alignedBlock, styledDiv, styledTable } from "./blocks";
import { checkbox, taskItem } from "./checklist";
import { itemParagraph, list, listItem } from "./lists";
import { colouredCell, textColor } from "./colour";
import { strikethrough, styledInlineSpan, underline } from "./inline";
import { noteLink } from "./noteLink";

/** In the order they are tried. */
export const RULES_IN_TRIAL_ORDER: ReadonlyArray<readonly [string, TurndownService.Rule]> = [
  ["colouredCell", colouredCell],
  ["textColor", textColor],
  ["noteLink", noteLink],
  ["checkbox", checkbox],
  ["alignedBlock", alignedBlock],
  ["styledDiv", styledDiv],
  ["styledInlineSpan", styledInlineSpan],
  ["styledTable", styledTable],
  ["strikethrough", strikethrough],
];

export function addNoteRules(service: TurndownService): TurndownService {
  service.addRule("list", list);
  service.addRule("listItem", listItem);
  service.addRule("itemParagraph", itemParagraph);
  service.addRule("underline", underline);
  service.addRule("taskItem", taskItem);
  for (const [name, rule] of [...RULES_IN_TRIAL_ORDER].reverse()) service.addRule(name, rule);
  return service;
}
