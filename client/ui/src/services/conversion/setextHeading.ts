// A quick "no" for the Markdown converter's setext-heading rule (a line of
// text underlined with "=" or "-"). The converter tries that rule on every
// block, and its pattern walks the block character by character through
// several look-aheads; WebKit's regular-expression engine runs such a pattern
// without compiling it, about forty times slower than Chromium's: a 1 MB
// note took over thirty seconds to convert in the desktop window. Almost no
// block has an underline, and that can be seen from the lines alone.

import type { Tokenizer, Tokens } from "marked";

/**
 * A line that could underline the text above it (up to three blanks, then
 * "=" or "-"), or that could start another block ending the text first.
 */
const UNDERLINE_OR_BLOCK_START = /^ {0,3}[=\-#>`~<*+_|0-9]/;
const BLANK_LINE = /^[ \t]*$/;

/**
 * Whether a setext heading may start at the beginning of `src`. False only
 * when every line up to the first blank one (the heading's text cannot cross
 * a blank line) is plain text, none of which can be an underline. The lines
 * looked at end where the block's do, so the cost follows the block, not the
 * note: the first line that is not plain ends the look with a "maybe".
 */
export function mayStartSetextHeading(src: string): boolean {
  let start = src.indexOf("\n") + 1;
  if (start === 0) return false; // One line: no room for an underline.
  while (start < src.length) {
    const newline = src.indexOf("\n", start);
    const line = newline < 0 ? src.slice(start) : src.slice(start, newline);
    if (BLANK_LINE.test(line)) return false;
    if (UNDERLINE_OR_BLOCK_START.test(line)) return true;
    if (newline < 0) return false;
    start = newline + 1;
  }
  return false;
}

/**
 * The converter's own rule where an underline may follow, no heading (and no
 * pattern run) where none can. Answering `false` hands the block to the
 * converter's standard rule; `undefined` says it is no setext heading.
 */
export function setextHeadingWhenUnderlined(this: Tokenizer, src: string): Tokens.Heading | undefined | false {
  return mayStartSetextHeading(src) ? false : undefined;
}
