import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { CORPUS_SERVER, CORPUS_TOKEN, NOTE_CORPUS } from "../../testSupport/noteCorpus";
import TurndownService from "turndown";

import { createNoteConverter, htmlToMarkdown, storedReference } from "./htmlToMarkdown";
import { markdownToHtml } from "./markdownToHtml";
import { installConversionSession } from "./session";

const SERVER = "http://clinic.test:8443";

function session(serverUrl: string, token: string | null = "tok") {
  installConversionSession({ authToken: () => token, serverUrl: () => serverUrl });
}
beforeEach(() => session(SERVER));
afterEach(() => session("", null));

describe("addresses turned back into references", () => {
  const page = window.location.origin;

  it.each([
    { name: "the server by id with the token", url: `${SERVER}/api/attachments/12?token=a%2Bb`, ref: "att://12" },
    { name: "the server by hash with a query", url: `${SERVER}/api/attachments/by-hash/ab12cd?token=t&v=2`, ref: "media/ab12cd" },
    { name: "the server in other case, default port", url: "HTTP://Clinic.Test:80/api/attachments/5", server: "http://clinic.test", ref: "att://5" },
    { name: "the server with its port written out", url: "https://clinic.test:443/api/attachments/5", server: "https://clinic.test", ref: "att://5" },
    { name: "the server under a path", url: "http://clinic.test/velmora/api/attachments/5?token=t", server: "http://clinic.test/velmora/", ref: "att://5" },
    { name: "another server path holding media/", url: `${SERVER}/files/media/ab12.png?token=t#x`, ref: "media/ab12.png" },
    { name: "the page's own origin", url: `${page}/media/scan.png?x=1`, ref: "media/scan.png" },
    { name: "an asset: address", url: "asset://localhost/data/media/scan.png?v=3", ref: "media/scan.png" },
    { name: "another host", url: "http://other.test:8443/api/attachments/12?token=t", ref: null },
    { name: "an outside document", url: "https://example.org/media/report.pdf", ref: null },
    { name: "the server on another port", url: "http://clinic.test:9000/api/attachments/12", ref: null },
    { name: "the server on another scheme", url: "https://clinic.test:8443/api/attachments/12", ref: null },
    { name: "a file: address", url: "file:///home/u/media/scan.png", ref: null },
    { name: "the server's other routes", url: `${SERVER}/api/notes/12`, ref: null },
    { name: "a reference already", url: "att://12", ref: null },
    { name: "no server saved", url: `${SERVER}/api/attachments/12`, server: "", ref: null },
  ])("$name", ({ url, server, ref }) => {
    expect(storedReference(url, server ?? SERVER, `${page}/`)).toBe(ref);
  });

  it("rewrites image sources and link targets before converting, nothing else", () => {
    const html =
      `<p><img src="${SERVER}/api/attachments/12?token=a&amp;b" alt="scan"> ` +
      `<a href='${SERVER}/api/attachments/by-hash/ab12?token=t'>file</a> ` +
      `<a href="https://example.org/media/report.pdf">leaflet</a> ` +
      `<img data-src="${SERVER}/api/attachments/9" src="asset://localhost/media/x.png"></p>`;
    expect(htmlToMarkdown(html)).toBe(
      "![scan](att://12) [file](media/ab12) [leaflet](https://example.org/media/report.pdf) ![](media/x.png)",
    );
  });

  it("never stores the token", () => {
    session(SERVER, "secret-token");
    const html = markdownToHtml("![a](att://1) ![b](media/ab12.png) [c](att://2)", `${SERVER}/`);
    expect(html).toContain("secret-token");
    const saved = htmlToMarkdown(html);
    expect(saved).toBe("![a](att://1) ![b](media/ab12) [c](att://2)");
    expect(saved).not.toContain(SERVER);
  });
});

describe("rules", () => {
  const editorTable = '<table><colgroup><col style="min-width: 25px"></colgroup><tbody><tr><td colspan="1" rowspan="1" style="background-color: #dcfce7"><p>a</p></td></tr></tbody></table>';

  it.each([
    { name: "a span with colour and fill keeps the colour only", html: '<p><span style="color: #b91c1c; background-color: red; font-weight: bold">x</span></p>', md: '<span style="color: rgb(185, 28, 28)">x</span>' },
    { name: "a span with a fill only is kept whole", html: '<p><span style="background-color: #fef3c7">x</span></p>', md: '<span style="background-color: #fef3c7">x</span>' },
    { name: "a span with a font is kept whole, quotes escaped", html: `<p>a <span style='font-family: "Noto Sans"'>*x*</span></p>`, md: 'a <span style="font-family: &quot;Noto Sans&quot;">\\*x\\*</span>' },
    { name: "a span with nothing styled is its content", html: '<p><span style="display: inline">x</span></p>', md: "x" },
    { name: "a note link", html: '<p><a class="note-link" data-note-id="abcd-12" href="#">a*b</a></p>', md: "[[a\\*b|abcd-12]]" },
    { name: "a note link without id", html: '<p><a class="note-link" href="#">Plan</a></p>', md: "[[Plan|]]" },
    { name: "checkboxes", html: '<p><input type="checkbox" checked>yes <input type="CHECKBOX">no</p>', md: "[x] yes [ ] no" },
    { name: "left alignment is plain Markdown", html: '<p style="text-align: left">x</p>', md: "x" },
    { name: "start alignment is plain Markdown", html: '<h2 style="text-align: start">x</h2>', md: "## x" },
    { name: "centred text is an island between blank lines", html: '<p>a</p><p style="text-align: center"> <strong>b</strong> c*d </p><p>e</p>', md: 'a\n\n<p style="text-align: center"><strong>b</strong> c*d</p>\n\ne' },
    { name: "a justified heading", html: '<H3 style="TEXT-ALIGN: justify">T &amp; U</H3>', md: '<h3 style="text-align: justify">T &amp; U</h3>' },
    { name: "a styled div keeps its style and HTML", html: '<div style="padding: 4px; color: red"><p>a <em>b</em></p></div>', md: '<div style="padding: 4px; color: red"><p>a <em>b</em></p></div>' },
    { name: "a plain div is its content", html: '<div style="display: block"><p>a</p></div>', md: "a" },
    { name: "an editor table is kept whole with its coloured cell", html: editorTable, md: editorTable },
    { name: "a table with a styled row", html: '<table><tbody><tr style="border-width: 1px"><td>a</td></tr></tbody></table>', md: '<table><tbody><tr style="border-width: 1px"><td>a</td></tr></tbody></table>' },
    { name: "a table with a spanning cell", html: '<table><tbody><tr><td rowspan="2">a</td></tr></tbody></table>', md: '<table><tbody><tr><td rowspan="2">a</td></tr></tbody></table>' },
    { name: "a plain table is its content", html: "<table><tbody><tr><td>a</td><td>b</td></tr></tbody></table>", md: "a\n\nb" },
    { name: "strikethrough", html: "<p><s>a</s> <del>b</del></p>", md: "~~a~~ ~~b~~" },
    { name: "underline", html: "<p><u>a <strong>b</strong></u></p>", md: "<u>a **b**</u>" },
    { name: "the converter's own settings", html: "<h1>T</h1><ul><li>a</li></ul><pre><code>x</code></pre><p><em>e</em> <strong>s</strong></p><hr>", md: "# T\n\n- a\n\n```\nx\n```\n\n*e* **s**\n\n* * *" },
  ])("$name", ({ html, md }) => {
    expect(htmlToMarkdown(html)).toBe(md);
  });

  it("reads a centred paragraph back as the same paragraph, bold and all", () => {
    const saved = htmlToMarkdown('<p style="text-align: center">a <strong>b</strong> c*d</p>');
    expect(markdownToHtml(saved)).toBe('<p style="text-align: center">a <strong>b</strong> c*d</p>');
    expect(htmlToMarkdown(markdownToHtml(saved))).toBe(saved);
  });
});

describe("the editor's checklists", () => {
  const item = (checked: boolean, inner: string) =>
    `<li data-checked="${checked}" data-type="taskItem"><label><input type="checkbox"${checked ? ' checked="checked"' : ""}><span></span></label><div>${inner}</div></li>`;
  const editorList = (items: string) => `<ul data-type="taskList">${items}</ul>`;

  it("become task items, each checkbox said once", () => {
    const html = editorList(item(true, "<p>Buy [milk]</p>") + item(false, `<p>Call <strong>lab</strong></p>${editorList(item(false, "<p>ask</p>"))}`));
    const md = htmlToMarkdown(html);
    expect(md).toBe("- [x] Buy \\[milk\\]\n- [ ] Call **lab**\n  - [ ] ask");
    const reread = markdownToHtml(md);
    expect(reread).toContain('<li data-type="taskItem" data-checked="true">Buy [milk]</li>');
    expect(reread).toContain('<ul data-type="taskList">\n<li data-type="taskItem" data-checked="false">ask</li>');
    expect(htmlToMarkdown(reread)).toBe(md);
  });

  it("keep an empty item as a task item", () => {
    const md = htmlToMarkdown(editorList(item(true, "<p>a</p>") + item(false, "<p></p>")));
    expect(md).toBe("- [x] a\n- [ ] &nbsp;");
    expect(markdownToHtml(md)).toContain('<li data-type="taskItem" data-checked="false">&nbsp;</li>');
  });

  it("take the state from the item, not from its checkbox", () => {
    const html = editorList('<li data-checked="true" data-type="taskItem"><label><input type="checkbox"></label><div><p>a</p></div></li>');
    expect(htmlToMarkdown(html)).toBe("- [x] a");
  });
});

describe("round trips", () => {
  beforeEach(() => session(CORPUS_SERVER.replace(/\/$/, ""), CORPUS_TOKEN));

  it.each(NOTE_CORPUS)("$name comes back byte for byte, and again", ({ markdown }) => {
    const html = markdownToHtml(markdown, CORPUS_SERVER);
    const saved = htmlToMarkdown(html);
    expect(saved).toBe(markdown);
    expect(htmlToMarkdown(markdownToHtml(saved, CORPUS_SERVER))).toBe(saved);
  });

  it("load attachments from the server while open", () => {
    const html = NOTE_CORPUS.map(({ markdown }) => markdownToHtml(markdown, CORPUS_SERVER)).join("");
    expect(html).toContain(`${CORPUS_SERVER}api/attachments/12?token=${encodeURIComponent(CORPUS_TOKEN)}`);
    expect(html).toContain(`${CORPUS_SERVER}api/attachments/by-hash/0a1b2c3d4e5f?token=`);
    expect(html).not.toMatch(/src="att:|src="media\//);
  });
});

it.each([
  "plain words, commas; and dots.",
  "a*b_c`d[e]f\\g",
  "- leading dash",
  "+ plus",
  "== rule",
  "## heading",
  "~~~ fence",
  "> quote",
  "12. numbered",
  "12 items",
  "mid - dash + plus # hash > gt ~ tilde 3. three",
  " - leading blank",
  "",
])("escapes text exactly as the converter would: %j", (text) => {
  expect(createNoteConverter().escape(text)).toBe(new TurndownService().escape(text));
});

describe("typed text stays text", () => {
  /** What the page shows for a body: its text, and whether any element beyond the paragraph's own marks came in. */
  const shown = (markdown: string) => {
    const holder = document.createElement("div");
    holder.innerHTML = markdownToHtml(markdown);
    return { text: holder.textContent!.trim(), elements: [...holder.querySelectorAll("*")].map((element) => element.tagName.toLowerCase()) };
  };
  const typed = (text: string) => {
    const paragraph = document.createElement("p");
    paragraph.textContent = text;
    return paragraph.outerHTML;
  };

  it.each([
    { name: "a tag", text: "Body <b>not bold</b> end." },
    { name: "an image with a handler", text: "x <img src=x onerror=alert(2)> end." },
    { name: "a comment opener", text: "a <!-- b" },
    // The bare address still becomes a link, as any typed address does; the brackets stay text.
    { name: "an autolink", text: "see <http://example.org>", elements: ["p", "a"] },
    { name: "character references typed as such", text: "&lt;b&gt; and &amp; and &#60;" },
    { name: "a bare ampersand and angle", text: "A & B > C < D" },
    { name: "a quote marker at the start", text: "> not a quote" },
  ])("$name comes back as the same characters", ({ text, elements }) => {
    const back = shown(htmlToMarkdown(typed(text)));
    expect(back.text).toBe(text);
    expect(back.elements).toEqual(elements ?? ["p"]);
  });

  it.each([
    { name: "bold", html: "<p><strong>bold</strong> &lt;i&gt;</p>", elements: ["p", "strong"], text: "bold <i>" },
    { name: "a coloured span", html: '<p><span style="color: #b91c1c">red &lt;x&gt;</span></p>', elements: ["p", "span"], text: "red <x>" },
    { name: "a centred paragraph", html: '<p style="text-align: center">mid &lt;x&gt;</p>', elements: ["p"], text: "mid <x>" },
    { name: "a note link titled with a tag", html: '<p><a class="note-link" data-note-id="beef-0001" href="#">&lt;b&gt;</a></p>', elements: ["p", "a"], text: "<b>" },
  ])("the editor's own markup still works beside typed brackets: $name", ({ html, elements, text }) => {
    const back = shown(htmlToMarkdown(html));
    expect(back.text).toBe(text);
    expect(back.elements).toEqual(elements);
  });

  it("an editor table stays raw HTML with its cells' text escaped", () => {
    const table = '<table><colgroup><col></colgroup><tbody><tr><td><p>&lt;b&gt;x</p></td></tr></tbody></table>';
    const back = shown(htmlToMarkdown(table));
    expect(back.text).toBe("<b>x");
    expect(back.elements).not.toContain("b");
  });
});
