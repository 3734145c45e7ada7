import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { markdownToHtml } from "./markdownToHtml";
import { installConversionSession } from "./session";

const UUID = "6f1c2a9e-8b7d-4c3e-9a21-0d5e4f3b2a10";
const anchor = (id: string, text: string) => `<a class="note-link" data-note-id="${id}" href="#">${text}</a>`;

beforeEach(() => installConversionSession({ authToken: () => "tok+1", serverUrl: () => "http://s" }));
afterEach(() => installConversionSession({ authToken: () => null, serverUrl: () => "" }));

describe("note links", () => {
  it.each([
    { name: "a lower-case UUID", md: `See [[First visit|${UUID}]].`, html: `<p>See ${anchor(UUID, "First visit")}.</p>\n` },
    { name: "an upper-case id stays text", md: "[[Visit|ABCD-12]]", html: "<p>[[Visit|ABCD-12]]</p>\n" },
    { name: "a three-character id stays text", md: "[[Visit|abc]]", html: "<p>[[Visit|abc]]</p>\n" },
    { name: "a title holding <b>", md: "[[<b>|abcd]]", html: `<p>${anchor("abcd", "&lt;b&gt;")}</p>\n` },
    { name: "a title holding &", md: "[[a & b|abcd]]", html: `<p>${anchor("abcd", "a &amp; b")}</p>\n` },
    { name: "an escaped title read as Markdown", md: "[[a\\*b *c*|abcd]]", html: `<p>${anchor("abcd", "a*b <em>c</em>")}</p>\n` },
    { name: "no autolink inside a title", md: "[[www.example.org|abcd]]", html: `<p>${anchor("abcd", "www.example.org")}</p>\n` },
    { name: "a code span", md: "`[[Plan|abcd]]`", html: "<p><code>[[Plan|abcd]]</code></p>\n" },
    { name: "a fenced block", md: "```\n[[Plan|abcd]]\n```", html: "<pre><code>[[Plan|abcd]]\n</code></pre>\n" },
    { name: "an indented block", md: "    [[Plan|abcd]]", html: "<pre><code>[[Plan|abcd]]\n</code></pre>\n" },
    { name: "a raw HTML island", md: "<div>[[a <i>|abcd]]</div>", html: `<div>${anchor("abcd", "a &lt;i&gt;")}</div>` },
    { name: "inline HTML around it", md: "x <span>[[Plan|abcd]]</span>", html: `<p>x <span>${anchor("abcd", "Plan")}</span></p>\n` },
  ])("$name", ({ md, html }) => {
    expect(markdownToHtml(md)).toBe(html);
  });

  it("keeps a table cell whole around the link's pipe", () => {
    const html = markdownToHtml(`| Seen | Code |\n| --- | --- |\n| [[Visit|${UUID}]] | \`[[x|abcd]]\` |\n\nafter | pipe`);
    expect(html).toContain(`<td>${anchor(UUID, "Visit")}</td>`);
    expect(html).toContain("<td><code>[[x|abcd]]</code></td>");
    expect(html).toContain("<p>after | pipe</p>");
    expect(html).not.toContain("\uE000");
  });

  it("keeps a note's own private-use characters", () => {
    expect(markdownToHtml("| a\uE000 | b |\n| --- | --- |\n| [[T|abcd]] | c |")).toContain("<th>a\uE000</th>");
  });
});

describe("checklists", () => {
  it("become the editor's task list, with no checkbox input", () => {
    expect(markdownToHtml("- [x] done\n- [ ] to *do*")).toBe(
      '<ul data-type="taskList">\n' +
        '<li data-type="taskItem" data-checked="true">done</li>\n' +
        '<li data-type="taskItem" data-checked="false">to <em>do</em></li>\n' +
        "</ul>\n",
    );
  });

  it("keep a loose item's paragraph", () => {
    expect(markdownToHtml("- [X] one\n\n- [ ] two")).toContain('<li data-type="taskItem" data-checked="true"><p>one</p>');
  });

  // The editor has no checkbox inside a plain or numbered item: none may reach it.
  it.each([
    {
      name: "a bullet list mixing tasks and plain items: one list per run",
      md: "- [x] a\n- b\n- [ ] c",
      html:
        '<ul data-type="taskList">\n<li data-type="taskItem" data-checked="true">a</li>\n</ul>\n' +
        "<ul>\n<li>b</li>\n</ul>\n" +
        '<ul data-type="taskList">\n<li data-type="taskItem" data-checked="false">c</li>\n</ul>\n',
    },
    { name: "a numbered list of tasks: the boxes as text", md: "1. [x] a\n2. [ ] b", html: "<ol>\n<li>[x] a</li>\n<li>[ ] b</li>\n</ol>\n" },
  ])("keep their ticks in $name", ({ md, html }) => {
    expect(markdownToHtml(md)).toBe(html);
  });
});

describe("attachment URLs", () => {
  const base = "http://s:8443/";
  const byId = (id: number) => `http://s:8443/api/attachments/${id}?token=tok%2B1`;
  const byHash = (hash: string) => `http://s:8443/api/attachments/by-hash/${hash}?token=tok%2B1`;

  it.each([
    { name: "an image by id", html: '<img src="att://12">', expected: `<img src="${byId(12)}">` },
    { name: "single quotes", html: "<img alt=x src='media/ab12.png'>", expected: `<img alt=x src='${byHash("ab12")}'>` },
    { name: "upper-case names", html: '<IMG SRC="./media/AB12.PNG">', expected: `<IMG SRC="${byHash("AB12")}">` },
    { name: "a link by id after slashes", html: '<a title="t" href="//att://3">x</a>', expected: `<a title="t" href="${byId(3)}">x</a>` },
    { name: "a name that is not hexadecimal, stripped", html: '<img src="/media/photo.png">', expected: '<img src="media/photo.png">' },
    { name: "src inside another attribute", html: `<img alt="src='att://1'" src="att://2">`, expected: `<img alt="src='att://1'" src="${byId(2)}">` },
    { name: "an unquoted value", html: "<img src=att://12>", expected: "<img src=att://12>" },
    { name: "other attributes", html: '<img data-src="att://12"><div src="att://12"></div>', expected: '<img data-src="att://12"><div src="att://12"></div>' },
  ])("rewrites $name", ({ html, expected }) => {
    // An HTML block passes through unchanged but for the rewrite.
    expect(markdownToHtml(`<div>${html}</div>`, base)).toBe(`<div>${expected}</div>`);
  });

  it.each([
    '<img src="https://example.org/media/ab12.png">',
    '<img src="http://s:8443/api/attachments/12">',
    '<img src="asset://localhost/media/ab12.png">',
    '<img src="data:image/png;base64,AAAA">',
    '<img src="blob:http://s/1">',
    '<img src="file:///home/media/ab12.png">',
    '<a href="mailto:desk@clinic.test">m</a>',
    '<a href="#att://12">m</a>',
    '<a href="HTTPS://example.org/media/ab12">m</a>',
    '<a href="data:text/plain,media">m</a>',
  ])("leaves %s", (html) => {
    expect(markdownToHtml(`<div>${html}</div>`, base)).toBe(`<div>${html}</div>`);
  });

  it("rewrites Markdown images and links", () => {
    expect(markdownToHtml("![scan](att://12) [file](media/ab12.pdf)", base)).toBe(
      `<p><img src="${byId(12)}" alt="scan"> <a href="${byHash("ab12")}">file</a></p>\n`,
    );
  });

  it.each([undefined, null, ""])("leaves every reference as stored without a base URL (%j)", (noBase) => {
    expect(markdownToHtml("![scan](att://12)", noBase)).toBe('<p><img src="att://12" alt="scan"></p>\n');
  });

  it("escapes a base URL that would end the attribute", () => {
    expect(markdownToHtml('<img src="att://1">', 'http://s/"onerror="x')).toBe(
      '<img src="http://s/&quot;onerror=&quot;x/api/attachments/1?token=tok%2B1">',
    );
  });
});

it("reads single newlines as blanks, not line breaks", () => {
  expect(markdownToHtml("a\nb")).toBe("<p>a\nb</p>\n");
});
