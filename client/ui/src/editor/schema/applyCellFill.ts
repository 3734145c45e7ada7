// Fills table cells: sets or removes `background-color` in each target
// cell's raw style, keeping its other declarations where they stand.

import type { Editor } from "@tiptap/core";
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";
import { CellSelection } from "@tiptap/pm/tables";

import { parseDeclarations, serializeDeclarations } from "../../services/conversion/styleDeclarations";

const CELL_TYPES = new Set(["tableCell", "tableHeader"]);

/** The style with the fill set (or removed for null or ""), null when nothing is left. */
export function styleWithFill(style: string | null, colour: string | null): string | null {
  const declarations = parseDeclarations(style);
  if (colour) declarations.set("background-color", colour);
  else declarations.delete("background-color");
  return serializeDeclarations(declarations);
}

/**
 * The cells a fill applies to: a cell selection's cells, or every cell
 * between the selection's ends together with the cell holding the cursor
 * (with an empty selection nodesBetween sees no cell, only its content).
 */
function targetCells(editor: Editor): Map<number, ProseMirrorNode> {
  const { selection, doc } = editor.state;
  const cells = new Map<number, ProseMirrorNode>();
  if (selection instanceof CellSelection) {
    selection.forEachCell((cell, pos) => {
      if (CELL_TYPES.has(cell.type.name)) cells.set(pos, cell);
    });
    return cells;
  }
  const { $from, from, to } = selection;
  for (let depth = $from.depth; depth > 0; depth -= 1) {
    const node = $from.node(depth);
    if (CELL_TYPES.has(node.type.name)) {
      cells.set($from.before(depth), node);
      break;
    }
  }
  doc.nodesBetween(from, to, (node, pos) => {
    if (CELL_TYPES.has(node.type.name)) cells.set(pos, node);
  });
  return cells;
}

/** One transaction over every target cell; nothing is dispatched when no cell is touched. */
export function applyCellFill(editor: Editor, colour: string | null): boolean {
  const cells = targetCells(editor);
  if (cells.size === 0) return false;
  const { tr } = editor.state;
  for (const [pos, cell] of cells) {
    tr.setNodeMarkup(pos, undefined, { ...cell.attrs, style: styleWithFill(cell.attrs.style ?? null, colour) });
  }
  editor.view.dispatch(tr);
  return true;
}
