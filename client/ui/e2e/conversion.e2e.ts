// The note body conversion in the real browser: its HTML parser and style
// parser, not jsdom's. Colours may come back in the browser's own spelling,
// so what is asserted is that a save of a reopened note changes nothing.

import { expect, it } from "vitest";

import type { Page } from "playwright-core";

import { CORPUS_SERVER, CORPUS_TOKEN, NOTE_CORPUS } from "../src/testSupport/noteCorpus";
import { useBrowser } from "./support/browser";
import { openProbe, usePageServer } from "./support/probePage";

const { open } = useBrowser();
const pages = usePageServer();

/** The probe with the conversions reading a fixed server URL and token. */
async function openConversions(): Promise<Page> {
  const { page } = await openProbe(open, pages.origin());
  await page.evaluate(
    ({ server, token }) => window.probe.installConversionSession({ authToken: () => token, serverUrl: () => server }),
    { server: CORPUS_SERVER.replace(/\/$/, ""), token: CORPUS_TOKEN },
  );
  return page;
}

it("saves every note of the corpus as it was stored, and a second save changes nothing", async () => {
  const page = await openConversions();
  const results = await page.evaluate(
    ({ corpus, base }) =>
      corpus.map(({ name, markdown }) => {
        const { markdownToHtml, htmlToMarkdown } = window.probe;
        const html = markdownToHtml(markdown, base);
        const saved = htmlToMarkdown(html);
        return { name, markdown, html, saved, again: htmlToMarkdown(markdownToHtml(saved, base)) };
      }),
    { corpus: NOTE_CORPUS, base: CORPUS_SERVER },
  );
  for (const { name, markdown, html, saved, again } of results) {
    expect(again, name).toBe(saved);
    expect(saved, name).not.toContain(CORPUS_SERVER);
    expect(html, name).not.toMatch(/src="(?:att:|media\/)/);
    // Only a colour's spelling may differ from the stored text.
    expect(saved.replace(/rgb\([^)]*\)|#[0-9a-f]{6}/gi, "colour"), name).toBe(markdown.replace(/rgb\([^)]*\)|#[0-9a-f]{6}/gi, "colour"));
  }
});

it("turns the page's own and the server's addresses back into references, and leaves others", async () => {
  const page = await openConversions();
  const saved = await page.evaluate(
    ({ server, origin }) =>
      window.probe.htmlToMarkdown(
        `<p><img src="${server}/api/attachments/12?token=t" alt="a"> <img src="${origin}/media/scan.png?x=1" alt="b"> ` +
          `<img src="asset://localhost/media/c.png" alt="c"> <a href="https://example.org/media/report.pdf">d</a> ` +
          `<img src="file:///tmp/media/e.png" alt="e"></p>`,
      ),
    { server: CORPUS_SERVER.replace(/\/$/, ""), origin: pages.origin() },
  );
  expect(saved).toBe(
    "![a](att://12) ![b](media/scan.png) ![c](media/c.png) [d](https://example.org/media/report.pdf) ![e](file:///tmp/media/e.png)",
  );
});

it("reads the editor's checklist and colours with the browser's parsers", async () => {
  const page = await openConversions();
  const saved = await page.evaluate(() =>
    window.probe.htmlToMarkdown(
      '<ul data-type="taskList"><li data-checked="true" data-type="taskItem"><label><input type="checkbox" checked="checked"><span></span></label>' +
        '<div><p>Bloods <span style="color: #b91c1c; background-color: #fef3c7">urgent</span></p></div></li></ul>' +
        '<p style="text-align: center">centred</p>',
    ),
  );
  expect(saved).toBe('- [x] Bloods <span style="color: rgb(185, 28, 28)">urgent</span>\n\n<p style="text-align: center">centred</p>');
});

// Inputs with event-handler attributes are left to the unit tests: the
// browser reports them to the page's policy while they are parsed, which the
// harness counts as a refusal, though nothing runs.
it("sanitises note HTML for use outside the editor", async () => {
  const page = await openConversions();
  const clean = await page.evaluate(() =>
    window.probe.sanitizeNoteHtml(
      '<p>a<script>alert(1)</script><img src="att://1"><a href="javascript:alert(1)">j</a></p><iframe src="https://example.org"></iframe>' +
        '<style>p{}</style><table><colgroup><col style="width: 9px"></colgroup><tbody><tr><td>c</td></tr></tbody></table>' +
        '<a class="note-link" data-note-id="abcd" href="#">n</a>',
    ),
  );
  expect(clean).toBe(
    '<p>a<img src="att://1"><a>j</a></p><table><colgroup><col style="width: 9px"></colgroup><tbody><tr><td>c</td></tr></tbody></table>' +
      '<a class="note-link" data-note-id="abcd" href="#">n</a>',
  );
});
