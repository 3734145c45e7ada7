import { createDocument, getSchema } from "@tiptap/core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { markdownToHtml } from "../services/conversion/markdownToHtml";
import { installConversionSession } from "../services/conversion/session";
import { CORPUS_SERVER, CORPUS_TOKEN, NOTE_CORPUS } from "../testSupport/noteCorpus";
import { documentFromHtml } from "./documentFromHtml";
import { buildExtensions } from "./schema/extensions";

const schema = getSchema(buildExtensions());

beforeEach(() => installConversionSession({ authToken: () => CORPUS_TOKEN, serverUrl: () => CORPUS_SERVER }));
afterEach(() => installConversionSession({ authToken: () => null, serverUrl: () => "" }));

describe("a note's HTML read into a document", () => {
  it.each(NOTE_CORPUS)("$name: the toolkit's own document", ({ markdown }) => {
    const html = markdownToHtml(markdown, CORPUS_SERVER);
    expect(documentFromHtml(html, schema).toJSON()).toEqual(createDocument(html, schema).toJSON());
  });

  // Text between and inside tags that the toolkit drops, or keeps, as it is.
  it.each([
    { name: "line breaks between blocks", html: "<p>a</p>\n<ul>\n<li>b</li>\n</ul>\n" },
    { name: "a break and two blanks, and three", html: "<p>a</p>\n  <p>b</p>\n   <p>c</p>" },
    { name: "breaks between inline tags", html: "<p><em>a</em>\n<strong>b</strong>\n  <u>c</u>\n\n<s>d</s></p>" },
    { name: "a break beside a non-breaking space", html: "<p>a</p>\n\u00a0 <p>b</p><p><em>x</em>\n\u00a0\u00a0<em>y</em></p>" },
    { name: "breaks in code and a raw island", html: "<pre><code>a\n\n</code></pre>\n<div>\n<span>t</span>\n</div>" },
    { name: "escaped text typed by the user", html: "<p>&lt;b&gt; &amp; \n</p>\n<p>\n</p>" },
    { name: "a table with breaks between cells", html: "<table>\n<tr>\n<td>a</td>\n<td>b</td>\n</tr>\n</table>\n" },
  ])("$name", ({ html }) => {
    expect(documentFromHtml(html, schema).toJSON()).toEqual(createDocument(html, schema).toJSON());
  });
});
