// Inline styles read as declarations and the one table of properties a note
// may carry. Notes come from colleagues and from imported web clips; a style
// that could lift a block out of the note (position, transforms, filters,
// images from elsewhere) would let it lie over the workspace, so every
// rendering of a note body and the editor keep only what the editor itself
// writes: colours, fills, alignment and the widths of tables and columns.

export type Declarations = Map<string, string>;

/**
 * "key: value" pieces split at ";": the key trimmed and lower-cased, the value
 * trimmed; pieces without ":" or with an empty key are dropped; a later piece
 * with the same key replaces the earlier value where it stood.
 */
export function parseDeclarations(style: string | null | undefined): Declarations {
  const declarations: Declarations = new Map();
  for (const piece of (style ?? "").split(";")) {
    const colon = piece.indexOf(":");
    if (colon < 0) continue;
    const key = piece.slice(0, colon).trim().toLowerCase();
    if (key === "") continue;
    declarations.set(key, piece.slice(colon + 1).trim());
  }
  return declarations;
}

/** "key: value" joined by "; ", no trailing ";"; null when nothing is left. */
export function serializeDeclarations(declarations: Declarations): string | null {
  if (declarations.size === 0) return null;
  return [...declarations].map(([key, value]) => `${key}: ${value}`).join("; ");
}

export const KEPT_STYLE_PROPERTIES: ReadonlySet<string> = new Set([
  "color",
  "background-color",
  "text-align",
  "width",
  "min-width",
]);

/** A value that could fetch something or hide a property name in an escape. */
const UNSAFE_VALUE = /url\s*\(|image-set\s*\(|expression\s*\(|\\/i;

/**
 * The style with only the kept properties. A style that loses nothing comes
 * back exactly as written (an ordinary note's markup does not change when it
 * passes through); null when nothing is left.
 */
export function keptStyle(style: string | null | undefined): string | null {
  if (style === null || style === undefined) return null;
  const declarations = parseDeclarations(style);
  const kept: Declarations = new Map();
  for (const [key, value] of declarations) {
    if (KEPT_STYLE_PROPERTIES.has(key) && value !== "" && !UNSAFE_VALUE.test(value)) kept.set(key, value);
  }
  const pieces = style.split(";").filter((piece) => piece.trim() !== "");
  if (kept.size === declarations.size && pieces.length === declarations.size) return style.trim() === "" ? null : style;
  return serializeDeclarations(kept);
}
