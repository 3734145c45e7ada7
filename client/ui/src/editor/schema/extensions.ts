// The note document's schema, in the order the editor registers it.

import type { Extensions } from "@tiptap/core";
import { TaskList } from "@tiptap/extension-list";
import { Color, TextStyle } from "@tiptap/extension-text-style";
import StarterKit from "@tiptap/starter-kit";

import { NoteImage } from "./image";
import { NoteLink } from "./noteLink";
import { NoteTextAlign } from "./textAlign";
import { StyledTable, StyledTableCell, StyledTableHeader, StyledTableRow } from "./tableStyle";
import { NoteTaskItem } from "./taskItem";

export const TABLE_HANDLE_WIDTH = 6;
export const TABLE_CELL_MIN_WIDTH = 40;

export interface ExtensionChoices {
  /** Opens the note a note link names; the schema alone (tests, conversions) needs none. */
  onOpenNoteLink?: (noteId: string) => void;
}

export function buildExtensions({ onOpenNoteLink }: ExtensionChoices = {}): Extensions {
  return [
    StarterKit,
    NoteImage.configure({ inline: false, allowBase64: false }),
    TaskList,
    NoteTaskItem.configure({ nested: true }),
    StyledTable.configure({ resizable: true, handleWidth: TABLE_HANDLE_WIDTH, cellMinWidth: TABLE_CELL_MIN_WIDTH }),
    StyledTableRow,
    StyledTableHeader,
    StyledTableCell,
    NoteTextAlign.configure({ types: ["heading", "paragraph"], alignments: ["left", "center", "right", "justify"], defaultAlignment: "left" }),
    TextStyle.configure({ mergeNestedSpanStyles: true }),
    Color,
    onOpenNoteLink ? NoteLink.configure({ onOpen: onOpenNoteLink }) : NoteLink,
  ];
}
