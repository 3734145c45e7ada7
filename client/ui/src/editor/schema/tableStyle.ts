// The raw `style` attribute of the four table node types, and the table's
// own rendering: a table whose style is set shows that style instead of the
// width the toolkit computes from its columns, and keeps its column group.
// The stored dialect keeps editor tables as raw HTML, so what is written
// here is what a note holds.

import { type DOMOutputSpec } from "@tiptap/pm/model";
import { Table, TableCell, TableHeader, TableRow, createColGroup } from "@tiptap/extension-table";

import { keptStyle } from "../../services/conversion/styleDeclarations";

/** Read as text (only the kept properties), written back only when set. */
export const styleAttribute = {
  default: null,
  parseHTML: (element: HTMLElement) => keptStyle(element.getAttribute("style")),
  renderHTML: (attributes: Record<string, unknown>) =>
    typeof attributes.style === "string" && attributes.style !== "" ? { style: attributes.style } : {},
};

/**
 * The cells' alignment attribute reads `text-align` out of the style and
 * writes it back into it; with the raw style kept whole it would say it twice.
 */
const noAlignAttribute = { default: null, parseHTML: () => null, renderHTML: () => ({}) };

export const StyledTable = Table.extend({
  addAttributes() {
    return { ...this.parent?.(), style: styleAttribute };
  },

  renderHTML({ node, HTMLAttributes }) {
    const { colgroup, tableWidth, tableMinWidth } = createColGroup(node, this.options.cellMinWidth);
    const style = typeof node.attrs.style === "string" && node.attrs.style !== "" ? node.attrs.style : null;
    const attributes: Record<string, unknown> = { ...this.options.HTMLAttributes, ...HTMLAttributes };
    // Set as the whole attribute, never merged: a merge would append the computed width.
    attributes.style = style ?? (tableWidth ? `width: ${tableWidth}` : `min-width: ${tableMinWidth}`);
    const table: DOMOutputSpec = ["table", attributes, colgroup, ["tbody", 0]];
    return this.options.renderWrapper ? ["div", { class: "tableWrapper" }, table] : table;
  },
});

export const StyledTableRow = TableRow.extend({
  addAttributes() {
    return { ...this.parent?.(), style: styleAttribute };
  },
});

export const StyledTableHeader = TableHeader.extend({
  addAttributes() {
    return { ...this.parent?.(), align: noAlignAttribute, style: styleAttribute };
  },
});

export const StyledTableCell = TableCell.extend({
  addAttributes() {
    return { ...this.parent?.(), align: noAlignAttribute, style: styleAttribute };
  },
});
