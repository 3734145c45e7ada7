// A quick "no" for the Markdown converter's bare-address rule (GitHub's
// autolinks: "www.…", "https://…", "name@host…"). The converter tries it at
// the start of every run of text, and WebKit runs its pattern several times
// slower than Chromium (a third of a 1 MB note's conversion in the desktop
// window); a run that starts with none of the forms the rule knows is no
// address, which a plain, anchored pattern can tell.

import type { Tokenizer, Tokens } from "marked";

/** The starts the rule's pattern can match at all, in any case. */
const ADDRESS_START = /^(?:[A-Za-z0-9._+-]+@|mailto:|xmpp:|https?:\/\/|ftp:\/\/|www\.)/i;

/** Whether a bare address may start at the beginning of `src`. */
export function mayStartBareUrl(src: string): boolean {
  return ADDRESS_START.test(src);
}

/**
 * The converter's own rule where an address may start, none elsewhere.
 * `false` hands the text to the converter's standard rule; `undefined` says
 * it is no address.
 */
export function bareUrlWhenAddressLike(this: Tokenizer, src: string): Tokens.Link | undefined | false {
  return mayStartBareUrl(src) ? false : undefined;
}
