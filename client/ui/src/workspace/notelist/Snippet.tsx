// A search hit's excerpt. The server marks matches with "<b>" and "</b>" but
// leaves the note text around them unescaped, and note bodies hold raw HTML
// (imports, colleagues' notes): the excerpt is therefore only ever text, cut at
// the literal markers, never parsed as HTML, with the stored markup taken out.

import { bodyPreview } from "../../services/conversion/bodyPreview";

export interface SnippetPiece {
  text: string;
  marked: boolean;
}

const OPEN = "<b>";
const CLOSE = "</b>";

/**
 * The excerpt as text pieces, marked between "<b>" and "</b>". The markers
 * never show; a stray "</b>" is dropped and an unclosed "<b>" marks to the end.
 */
export function splitSnippet(text: string): SnippetPiece[] {
  const pieces: SnippetPiece[] = [];
  const push = (piece: string, marked: boolean) => {
    if (piece === "") return;
    const last = pieces[pieces.length - 1];
    if (last && last.marked === marked) last.text += piece;
    else pieces.push({ text: piece, marked });
  };
  let rest = text;
  let marked = false;
  while (rest !== "") {
    const open = rest.indexOf(OPEN);
    const close = rest.indexOf(CLOSE);
    const next = marked ? close : open;
    const stray = marked ? open : close;
    // The marker that does not fit the state is dropped where it stands.
    if (stray !== -1 && (next === -1 || stray < next)) {
      push(rest.slice(0, stray), marked);
      rest = rest.slice(stray + (marked ? OPEN.length : CLOSE.length));
      continue;
    }
    if (next === -1) {
      push(rest, marked);
      break;
    }
    push(rest.slice(0, next), marked);
    rest = rest.slice(next + (marked ? CLOSE.length : OPEN.length));
    marked = !marked;
  }
  return pieces;
}

// Stand-ins for the match markers while the note's own markup is taken out.
const OPEN_HELD = "\u0001";
const CLOSE_HELD = "\u0002";
const WHOLE_TAG = /<\/?[a-zA-Z][^<>]*>/g;
const BLOCK_TAG = /^<\/?(p|div|br|li|ul|ol|tr|td|th|h[1-6]|blockquote|pre|table)\b/i;
// An excerpt cut inside a tag starts with its tail (`rgb(185, 28, 28);">`) or
// ends with its head (`<span style="col`).
const HEAD_TAIL = /^(…?)(?:[^<>]*["']\s*\/?>|\/?[a-zA-Z][a-zA-Z0-9]*\s*>)/;
const TAIL_HEAD = /<\/?[a-zA-Z][^<>]*$/;
const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", "#39": "'", nbsp: " " };

/**
 * The excerpt as a reader wants it: the note's stored markup (whole tags and
 * the pieces of one cut at either end) taken out and its common character
 * references written out, the server's match markers kept. Only ever text.
 */
export function readableExcerpt(text: string): string {
  let held = text.split(OPEN).join(OPEN_HELD).split(CLOSE).join(CLOSE_HELD);
  held = held.replace(HEAD_TAIL, "$1").replace(TAIL_HEAD, "");
  held = held.replace(WHOLE_TAG, (tag) => (BLOCK_TAG.test(tag) ? " " : ""));
  held = held.replace(/&(amp|lt|gt|quot|apos|#39|nbsp);/g, (_, name: string) => ENTITIES[name] ?? "");
  held = held.replace(/\s+/g, " ");
  return held.split(OPEN_HELD).join(OPEN).split(CLOSE_HELD).join(CLOSE);
}

export const EMPTY_SNIPPET = "—";

/**
 * A search hit's excerpt with its matches marked; otherwise the start of the
 * body as plain text (bodyPreview); "—" when there is neither.
 */
export function Snippet({ text, preview = "", className }: { text: string; preview?: string; className: string }) {
  if (text === "") return <div className={className}>{bodyPreview(preview) || EMPTY_SNIPPET}</div>;
  return (
    <div className={className}>
      {splitSnippet(readableExcerpt(text)).map((piece, index) => (piece.marked ? <mark key={index}>{piece.text}</mark> : piece.text))}
    </div>
  );
}
