// The two colour palettes of the toolbar, in the order their swatches show.

export const TEXT_COLOURS = [
  "#1a1d22",
  "#b91c1c",
  "#c2410c",
  "#a16207",
  "#15803d",
  "#0e7c7b",
  "#1d4ed8",
  "#6d28d9",
  "#be185d",
] as const;

/** "transparent" stands for no fill. */
export const NO_FILL = "transparent";

export const CELL_FILLS = [
  NO_FILL,
  "#fef3c7",
  "#dcfce7",
  "#cffafe",
  "#dbeafe",
  "#ede9fe",
  "#fce7f3",
  "#fee2e2",
  "#f3f4f6",
  "#fd7b39",
  "#ff9300",
  "#4f8f00",
  "#0e7c7b",
] as const;
