import { describe, expect, it } from "vitest";

import { markdownToHtml } from "./markdownToHtml";
import { sanitizeNoteHtml } from "./sanitizeNoteHtml";

describe("sanitizeNoteHtml removes", () => {
  it.each([
    { name: "a script", html: "<p>a<script>alert(1)</script></p>", clean: "<p>a</p>" },
    { name: "an onerror handler", html: '<img src="att://1" onerror="alert(1)">', clean: '<img src="att://1">' },
    { name: "a javascript: link", html: '<a href="javascript:alert(1)">x</a>', clean: "<a>x</a>" },
    { name: "a link with a hidden scheme", html: '<a href="java&#10;script:alert(1)">x</a>', clean: "<a>x</a>" },
    { name: "an iframe", html: '<p>a</p><iframe src="https://example.org"></iframe>', clean: "<p>a</p>" },
    { name: "a style element", html: "<style>p { display: none }</style><p>a</p>", clean: "<p>a</p>" },
    { name: "links, bases and metas", html: '<link rel="stylesheet" href="x"><base href="http://evil"><meta http-equiv="refresh"><p>a</p>', clean: "<p>a</p>" },
    { name: "forms and other inputs", html: '<form action="x"><input type="text" value="v"><input type="checkbox" checked></form>', clean: '<input type="checkbox" checked="">' },
    { name: "objects and embeds", html: '<object data="x"></object><embed src="x"><p>a</p>', clean: "<p>a</p>" },
    { name: "ids and unknown data attributes", html: '<span id="x" data-x="1" onclick="y()">a</span>', clean: "<span>a</span>" },
    { name: "data: other than pictures", html: '<img src="data:text/html,x"><a href="data:text/html,x">d</a>', clean: "<img><a>d</a>" },
    { name: "a block laid over the window", html: '<div style="position:fixed;inset:0;z-index:99">x</div>', clean: "<div>x</div>" },
    {
      name: "styles that move, fade or fetch, beside a kept colour",
      html: '<span style="color: red; transform: scale(9); opacity: 0; filter: blur(2px); top: 0">a</span><td style="background-color: url(http://x/y.png)">b</td>',
      clean: '<span style="color: red">a</span>b',
    },
  ])("$name", ({ html, clean }) => {
    expect(sanitizeNoteHtml(html)).toBe(clean);
  });
});

describe("sanitizeNoteHtml keeps", () => {
  it.each([
    {
      name: "an editor table with its column group",
      html: '<table style="min-width: 50px"><colgroup><col style="width: 20px"></colgroup><tbody><tr><td colspan="2" rowspan="1" style="background-color: #fef3c7"><p>a</p></td></tr></tbody></table>',
    },
    { name: "a note-link anchor", html: '<a class="note-link" data-note-id="abcd-12" href="#">Plan</a>' },
    { name: "attachment images", html: '<img src="att://12" alt="scan"><img src="media/ab12.png"><img src="data:image/png;base64,AAAA">' },
    { name: "server images and outside links", html: '<img src="http://s:8443/api/attachments/1?token=t"><a href="https://example.org" title="t">x</a><a href="mailto:a@b.c">m</a>' },
    { name: "a checklist", html: '<ul data-type="taskList"><li data-type="taskItem" data-checked="true">t</li></ul>' },
    { name: "marks and islands", html: '<p><u>u</u><s>s</s><del>d</del><mark>m</mark><span style="color: red">c</span></p><div style="background-color: #eee">x</div>' },
    { name: "an ordered list's start", html: '<ol start="3"><li>c</li></ol>' },
  ])("$name", ({ html }) => {
    expect(sanitizeNoteHtml(html)).toBe(html);
  });

  it("everything the converter writes for a plain note", () => {
    const html = markdownToHtml("# T\n\n> q\n\n```js\nx\n```\n\n- [ ] a\n\n| h |\n| :-: |\n| c |\n\n1. [x] o\n\n`c` *e* **s** ~~d~~ [l](https://x.org)\n\n* * *");
    expect(sanitizeNoteHtml(html)).toBe(html);
  });
});
