// A press on the body pane outside the document's lines (under the last
// line, in the margins beside the text column, above the first line) puts
// the caret into the document, as a press on the text would: under the text
// at its end, beside a line on that line. The document element is only as
// tall as its text, so without this a press on the pane's empty lower part
// leaves the focus where it was and the next keys go nowhere.
//
// Only a press of the main button counts: it is the user's own way into the
// text, as a Tab into it is. Nothing else (a note opening, a search
// cleared) may hand the document the keys.

import type { Editor } from "@tiptap/core";
import { Selection, TextSelection } from "@tiptap/pm/state";
import type { MouseEvent } from "react";

/** Whether the press landed on the pane itself or the document's wrapper, not on the text or the link lists. */
function onEmptyArea(editor: Editor, event: MouseEvent<HTMLElement>): boolean {
  const target = event.target;
  return target === event.currentTarget || target === editor.view.dom.parentElement;
}

const within = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

/** The caret for a press at (x, y) outside the document's lines: the end under the text, else the nearest place on the line beside. */
export function caretForPress(editor: Editor, x: number, y: number): Selection {
  const { view, state } = editor;
  const end = Selection.atEnd(state.doc);
  const box = view.dom.getBoundingClientRect();
  if (y >= box.bottom) return end;
  const found = view.posAtCoords({ left: within(x, box.left + 1, box.right - 1), top: within(y, box.top + 1, box.bottom - 1) });
  return found ? TextSelection.near(state.doc.resolve(found.pos)) : end;
}

/** The pane's mousedown: true when it put the caret into the document. */
export function pressOnBodyPane(editor: Editor | null, event: MouseEvent<HTMLElement>): boolean {
  if (!editor || editor.isDestroyed || !editor.isEditable || event.button !== 0) return false;
  if (!onEmptyArea(editor, event)) return false;
  // The press's own default would move the focus to the page (or start a selection of the pane).
  event.preventDefault();
  const { view } = editor;
  // The selection first, then the focus: focusing runs a transaction of its own at once.
  view.dispatch(view.state.tr.setSelection(caretForPress(editor, event.clientX, event.clientY)).scrollIntoView());
  view.focus();
  return true;
}
