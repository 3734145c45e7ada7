// Quick answers for three of the Markdown converter's block rules: the
// horizontal rule, the block quote and the raw HTML block. Each is tried at
// the start of every block with the whole rest of the note as its text, and
// WebKit runs their patterns without compiling them, trying every position
// of that text before failing: the cost grows with the square of the note's
// length (fifteen seconds for a 1 MB note in the desktop window). Each rule
// needs a given character at the start of the block's first line; where it
// is not there the answer is no, and a rule line is read from its own line.
// The list rule asks at every item whether a horizontal rule follows; it
// asks with a pattern of the same meaning that WebKit compiles.

import { Tokenizer, type Tokens } from "marked";

/**
 * The converter's horizontal rule, "(?:-[\t ]*){3,}" and its kin written
 * out: three marks, then marks and blanks. WebKit cannot compile the counted
 * group and then tries every position of the text.
 */
const HORIZONTAL_RULE = /^ {0,3}(-[\t ]*-[\t ]*-[\t -]*|_[ \t]*_[ \t]*_[ \t_]*|\*[ \t]*\*[ \t]*\*[ \t*]*)(?:\n+|$)/;

/** The first character of `src` after up to three blanks, or "" when none. */
function firstMark(src: string): string {
  let at = 0;
  while (at < 3 && src[at] === " ") at++;
  return src[at] ?? "";
}

/** The first line with the newlines that follow it: all a horizontal rule can take. */
function firstLineWithNewlines(src: string): string {
  const newline = src.indexOf("\n");
  if (newline < 0) return src;
  let end = newline;
  while (src[end] === "\n") end++;
  return src.slice(0, end);
}

/** "* * *", "---", "___": read from the block's first line alone. */
export function ruleFromItsLine(this: Tokenizer, src: string): Tokens.Hr | undefined {
  const mark = firstMark(src);
  if (mark !== "-" && mark !== "_" && mark !== "*") return undefined;
  return Tokenizer.prototype.hr.call(this, firstLineWithNewlines(src));
}

/** A block quote starts with ">"; otherwise the converter's rule is not run. */
export function quoteWhenMarked(this: Tokenizer, src: string): Tokens.Blockquote | undefined | false {
  return firstMark(src) === ">" ? false : undefined;
}

/** A raw HTML block starts with "<"; otherwise the converter's rule is not run. */
export function htmlBlockWhenTagged(this: Tokenizer, src: string): Tokens.HTML | undefined | false {
  return firstMark(src) === "<" ? false : undefined;
}

/** The converter's list rule, asking whether a rule follows with the compiled pattern. */
export function listWithCompiledRuleTest(this: Tokenizer, src: string): Tokens.List | undefined {
  const rules = this.rules;
  const asked = Object.create(this, { rules: { value: { ...rules, block: { ...rules.block, hr: HORIZONTAL_RULE } } } }) as Tokenizer;
  return Tokenizer.prototype.list.call(asked, src);
}
