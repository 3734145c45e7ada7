// A search hit's excerpt. The server marks matches with "<b>" and "</b>" but
// leaves the note text around them unescaped, and note bodies hold raw HTML
// (imports, colleagues' notes): the excerpt is therefore only ever text, cut at
// the literal markers, never parsed as HTML.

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

export const EMPTY_SNIPPET = "—";

export function Snippet({ text, className }: { text: string; className: string }) {
  if (text === "") return <div className={className}>{EMPTY_SNIPPET}</div>;
  return (
    <div className={className}>
      {splitSnippet(text).map((piece, index) => (piece.marked ? <mark key={index}>{piece.text}</mark> : piece.text))}
    </div>
  );
}
