// A quick answer for the Markdown converter's run-of-text rule, the rule that
// reads every stretch of a paragraph between two marks. Its pattern looks
// behind and ahead at every character for addresses, line ends and marks;
// WebKit cannot compile a pattern that looks behind and runs it in its
// interpreter, a few hundred nanoseconds a character: a third of a 1 MB
// note's conversion in the desktop window went to it. Most runs are plain
// words up to the next mark, and then the rule's answer is that stretch, which
// a compiled search finds; any run the rule could end or read otherwise goes
// to the rule itself.

import type { Tokenizer, Tokens } from "marked";

/** The characters before which the rule always ends a run (after its first character). */
const RUN_END = /[\\<!\[`*~_]/g;
/**
 * What could end a run sooner or be read otherwise: an address ("@", a
 * scheme's ":", "www."), a hard break (two blanks before a line end) or a
 * character reference, which the rule decodes.
 */
const NOT_PLAIN = /[@:&]|www\.| {2}\n/;
/** The characters an e-mail address may hold before its "@", as the rule's look-ahead lists them. */
const ADDRESS_CHARACTER = /[a-zA-Z0-9.!#$%&'*+/=?_`{|}~-]/;

/**
 * The run at the start of `src` when it is plain, else undefined. Plain: its
 * first character is no code or strike mark, and the run up to the first
 * character the rule stops before holds nothing the rule treats apart, with
 * no address running into it from the text after.
 */
export function plainRunAt(src: string): string | undefined {
  const first = src[0];
  if (first === undefined || first === "`" || first === "~") return undefined;
  RUN_END.lastIndex = 1;
  const stop = RUN_END.exec(src);
  const end = stop ? stop.index : src.length;
  const run = src.slice(0, end);
  if (NOT_PLAIN.test(run)) return undefined;
  // The rule looks ahead for an address through its characters, some of them
  // marks: an "@" further on whose address starts inside the run ends it sooner.
  const at = src.indexOf("@", end);
  if (at >= 0) {
    let start = at;
    while (start > 0 && ADDRESS_CHARACTER.test(src[start - 1]!)) start--;
    if (start <= end) return undefined;
  }
  return run;
}

/**
 * The converter's own rule for a run that is not plain. `false` hands the
 * text to the converter's standard rule.
 */
export function plainTextRun(this: Tokenizer, src: string): Tokens.Text | false {
  const run = plainRunAt(src);
  if (run === undefined) return false;
  const escaped = this.lexer.state.inRawBlock;
  return { type: "text", raw: run, text: run, escaped };
}
