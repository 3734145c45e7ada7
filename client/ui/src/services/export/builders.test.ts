import { describe, expect, it } from "vitest";

import { deferred, fakeRestApi } from "../../testSupport/fakeRestApi";
import { makeConnection } from "../../testSupport/fakeFetch";
import { makeListItem } from "../../testSupport/records";
import { noteDetail } from "../../testSupport/workspace";
import type { AttachmentRef } from "../api/records";
import { bodyRefs, fetchExportAttachment, rewriteBodyRefs, type FetchedAttachment } from "./attachments";
import { bytesToBase64 } from "./base64";
import { mapWithConcurrency } from "./concurrency";
import { listAllNotesOfNotebook } from "./listing";
import { buildExportPayload } from "./payload";
import { buildPrintableHtml, escapeHtml, formatExportTime } from "./printable";

function ref(overrides: Partial<AttachmentRef> = {}): AttachmentRef {
  const server_id = overrides.server_id ?? 12;
  return { hash: "0a1b2c3d4e5f", mime_type: "image/png", filename: "scan.png", rel_path: `att://${server_id}`, size_bytes: 3, server_id, ...overrides };
}

const detail = noteDetail;

/** Bytes of attachment id n: [n, n+1, n+2]. */
const readBytes = async (attachment: AttachmentRef) => Uint8Array.from([0, 1, 2].map((i) => (attachment.server_id + i) % 256));

function fetched(filename: string, refs: string[]): FetchedAttachment {
  return { filename, mime_type: "image/png", bytes: new Uint8Array(), bodyRefs: refs };
}

describe("bytesToBase64", () => {
  it.each([0, 1, 2, 3, 32_767, 32_768, 32_769, 100_000])("%i random bytes match Node's encoder", (size) => {
    const bytes = Uint8Array.from({ length: size }, () => Math.floor(Math.random() * 256));
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    expect(bytesToBase64(Array.from(bytes))).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("mapWithConcurrency", () => {
  it("keeps input order while jobs finish out of order, never running more than the limit", async () => {
    let running = 0;
    let peak = 0;
    const results = await mapWithConcurrency([30, 5, 20, 1, 10, 2], 3, async (ms, index) => {
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((resolve) => setTimeout(resolve, ms));
      running -= 1;
      return `${index}:${ms}`;
    });
    expect(results).toEqual(["0:30", "1:5", "2:20", "3:1", "4:10", "5:2"]);
    expect(peak).toBe(3);
  });

  it("runs one worker per item when the limit is above the count, and at least one", async () => {
    let peak = 0;
    let running = 0;
    const job = async (item: number) => {
      running += 1;
      peak = Math.max(peak, running);
      await Promise.resolve();
      running -= 1;
      return item * 2;
    };
    expect(await mapWithConcurrency([1, 2], 8, job)).toEqual([2, 4]);
    expect(peak).toBe(2);
    expect(await mapWithConcurrency([1, 2, 3], 0, job)).toEqual([2, 4, 6]);
    expect(await mapWithConcurrency([], 8, job)).toEqual([]);
  });

  it("rejects with the first failure while jobs already started run on", async () => {
    const slow = deferred<string>();
    const finished: number[] = [];
    const outcome = mapWithConcurrency([0, 1, 2, 3], 2, async (item) => {
      if (item === 0) await slow.promise;
      if (item === 1) throw new Error("download failed");
      finished.push(item);
      return item;
    });
    await expect(outcome).rejects.toThrow("download failed");
    slow.resolve("late");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(finished).toContain(0);
  });
});

describe("fetchExportAttachment", () => {
  it.each([
    { name: "no name, id 42, JPEG", given: ref({ filename: null, server_id: 42, mime_type: "image/jpeg" }), filename: "attachment-42.jpg" },
    { name: "blank name, octet-stream", given: ref({ filename: "   ", server_id: 42, mime_type: "application/octet-stream" }), filename: "attachment-42.bin" },
    { name: "no id", given: ref({ filename: null, server_id: null as unknown as number, hash: "deadbeefcafe", mime_type: "application/pdf" }), filename: "attachment-deadbeef.pdf" },
    { name: "a name made safe", given: ref({ filename: " a:b  c.png " }), filename: "a_b c.png" },
  ])("$name → $filename", async ({ given, filename }) => {
    const attachment = await fetchExportAttachment(given, new Set(), async () => Uint8Array.from([7]));
    expect(attachment.filename).toBe(filename);
    expect(attachment.bytes).toEqual(Uint8Array.from([7]));
    expect(attachment.mime_type).toBe(given.mime_type);
  });

  it("lists the body references in order, with the file's own extension in any case", () => {
    expect(bodyRefs(ref({ server_id: 12, hash: "ab12", filename: "Scan.PNG" }))).toEqual(["att://12", "media/ab12.PNG", "media/ab12"]);
    expect(bodyRefs(ref({ server_id: 12, hash: "ab12", filename: "scan" }))).toEqual(["att://12", "media/ab12"]);
    expect(bodyRefs(ref({ server_id: 12, hash: "", filename: null }))).toEqual(["att://12"]);
  });

  it("names clash ignoring case within one registry", async () => {
    const names = new Set<string>();
    const first = await fetchExportAttachment(ref({ filename: "Scan.png" }), names, readBytes);
    const second = await fetchExportAttachment(ref({ filename: "scan.png", server_id: 13 }), names, readBytes);
    expect([first.filename, second.filename]).toEqual(["Scan.png", "scan-2.png"]);
  });
});

describe("rewriteBodyRefs", () => {
  const a = fetched("a.png", ["att://12", "media/ab12.png", "media/ab12"]);
  const b = fetched("b (1).png", ["att://123", "media/ab123"]);
  const target = (attachment: FetchedAttachment) => `media/${attachment.filename}`;

  it.each([
    { name: "an id that begins another", text: "![](att://12) ![](att://123)", expected: "![](media/a.png) ![](media/b (1).png)" },
    { name: "a hash with and without the extension", text: "![](media/ab12.png) ![](media/ab12) media/ab123", expected: "![](media/a.png) ![](media/a.png) media/b (1).png" },
    { name: "an id of no attachment here stays", text: "att://1299 and att://12.", expected: "att://1299 and media/a.png." },
    { name: "pattern characters in a reference are literal", text: "media/ab12xpng", expected: "media/a.pngxpng" },
  ])("$name", ({ text, expected }) => {
    expect(rewriteBodyRefs(text, [a, b], target)).toBe(expected);
  });
});

describe("buildExportPayload", () => {
  it("names attachments in the registry, links them percent-encoded and carries their bytes", async () => {
    const names = new Set(["scan.png"]);
    const note = detail({
      title: "  Visit:  3/4 ",
      body_md: "![](att://12) [report](att://13) ![](media/0a1b2c3d4e5f.png)",
      attachments: [ref({ server_id: 12, filename: "scan.png" }), ref({ server_id: 13, hash: "ffff", filename: "Report Q1 (final).pdf", mime_type: "application/pdf" })],
    });
    const { payload, fetched: files } = await buildExportPayload(note, names, readBytes);
    expect(payload).toEqual({
      title: "Visit_ 3_4",
      body: "![](media/scan-2.png) [report](media/Report%20Q1%20%28final%29.pdf) ![](media/scan-2.png)",
      attachments: [
        { filename: "scan-2.png", mime_type: "image/png", data_base64: Buffer.from([12, 13, 14]).toString("base64") },
        { filename: "Report Q1 (final).pdf", mime_type: "application/pdf", data_base64: Buffer.from([13, 14, 15]).toString("base64") },
      ],
    });
    expect(files.map((file) => file.filename)).toEqual(["scan-2.png", "Report Q1 (final).pdf"]);
    expect([...names]).toEqual(["scan.png", "scan-2.png", "report q1 (final).pdf"]);
  });

  it.each([
    ["", "Untitled"],
    ["a".repeat(100), "a".repeat(80)],
  ])("the title %j is sent as %j", async (title, expected) => {
    expect((await buildExportPayload(detail({ title }), new Set(), readBytes)).payload.title).toBe(expected);
  });
});

describe("buildPrintableHtml", () => {
  it("writes the document line by line, with the policy line and the 13 style rules", async () => {
    const html = await buildPrintableHtml([detail({ title: "A <b> & 'c'", body_md: "Hello", updated_at: "not a date" })], 'Doc "1" <x>', readBytes);
    expect(html.split("\n")).toEqual([
      "<!doctype html>",
      '<html lang="en">',
      "<head>",
      '<meta charset="utf-8" />',
      `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:" />`,
      "<title>Doc &quot;1&quot; &lt;x&gt;</title>",
      "<style>",
      '  body { font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; color: #1a1d22; padding: 32px; line-height: 1.45; }',
      "  section.note { page-break-after: always; }",
      "  section.note:last-child { page-break-after: auto; }",
      "  section.note h1 { margin: 0 0 4px; font-size: 22px; font-weight: 600; letter-spacing: -0.01em; }",
      "  section.note .meta { color: #6b7280; font-size: 12px; margin-bottom: 18px; }",
      "  section.note .body { font-size: 14px; }",
      "  img { max-width: 100%; height: auto; }",
      "  table { border-collapse: collapse; margin: 12px 0; }",
      "  th, td { border: 1px solid #d1d5db; padding: 6px 10px; vertical-align: top; }",
      "  pre { background: #f6f6f7; padding: 12px; border-radius: 4px; overflow-x: auto; }",
      '  code { font-family: "SF Mono", "JetBrains Mono", Consolas, monospace; font-size: 0.9em; }',
      "  blockquote { border-left: 3px solid #d1d5db; margin: 12px 0; padding: 4px 12px; color: #4b5563; }",
      "  a.note-link { color: #0e7c7b; text-decoration: underline; }",
      "</style>",
      "</head>",
      "<body>",
      `<section class="note"><h1>A &lt;b&gt; &amp; 'c'</h1><div class="meta">not a date</div><div class="body"><p>Hello</p>\n</div></section>`,
      "</body>",
      "</html>",
    ].join("\n").split("\n"));
  });

  it("cleans every note's HTML before the images go in as data URLs, one section per note", async () => {
    const notes = [
      detail({
        id: "n-1",
        title: "First",
        body_md: '![scan](att://12)\n\n<span onclick="x()">hi</span><script>alert(1)</script>\n\n<img src="x" onerror="alert(2)">\n\n[bad](javascript:alert(3))',
        attachments: [ref({ server_id: 12 })],
      }),
      detail({ id: "n-2", title: "", body_md: "[file](att://20)", attachments: [ref({ server_id: 20, mime_type: 'text/html"><script>', filename: "x.html" })] }),
    ];
    const html = await buildPrintableHtml(notes, "Docket", readBytes);
    expect(html).not.toMatch(/<script|onerror|onclick|javascript:/i);
    expect(html).toContain(`<img src="data:image/png;base64,${Buffer.from([12, 13, 14]).toString("base64")}" alt="scan">`);
    expect(html).toContain(`href="data:application/octet-stream;base64,${Buffer.from([20, 21, 22]).toString("base64")}"`);
    expect(html.match(/<section class="note">/g)).toHaveLength(2);
    expect(html).toContain("<h1>Untitled</h1>");
  });

  it("prints a checklist item's state: ☑ ticked, ☐ open, nested items too", async () => {
    const html = await buildPrintableHtml([detail({ id: "n-1", body_md: "- [x] bloods taken\n- [ ] call lab\n  - [x] fax sent" })], "Docket", readBytes);
    const holder = document.createElement("div");
    holder.innerHTML = html.slice(html.indexOf("<body>") + 6, html.indexOf("</body>"));
    const items = [...holder.querySelectorAll('li[data-type="taskItem"]')].map((item) => item.firstChild?.textContent?.trim().split("\n")[0]);
    expect(items).toEqual(["☑ bloods taken", "☐ call lab", "☑ fax sent"]);
  });

  it("renders at most 8 notes and 4 downloads per note at a time", async () => {
    let running = 0;
    let peak = 0;
    const perNote = new Map<string, number>();
    let perNotePeak = 0;
    const slowBytes = async (attachment: AttachmentRef) => {
      const note = attachment.hash;
      running += 1;
      perNote.set(note, (perNote.get(note) ?? 0) + 1);
      peak = Math.max(peak, running);
      perNotePeak = Math.max(perNotePeak, perNote.get(note)!);
      await new Promise((resolve) => setTimeout(resolve, 2));
      running -= 1;
      perNote.set(note, perNote.get(note)! - 1);
      return Uint8Array.from([1]);
    };
    const notes = Array.from({ length: 12 }, (_, n) =>
      detail({ id: `n-${n}`, attachments: Array.from({ length: 6 }, (_, i) => ref({ server_id: n * 10 + i, hash: `note${n}` })) }),
    );
    await buildPrintableHtml(notes, "Docket", slowBytes);
    expect(perNotePeak).toBe(4);
    expect(peak).toBe(32);
  });

  it("escapes and formats as the meta line needs", () => {
    expect(escapeHtml(`a & <b> "c" 'd'`)).toBe("a &amp; &lt;b&gt; &quot;c&quot; 'd'");
    expect(formatExportTime("yesterday")).toBe("yesterday");
    expect(formatExportTime("2025-03-04 10:00:00")).toBe(new Date(Date.UTC(2025, 2, 4, 10)).toLocaleString());
  });
});

describe("listing a docket's notes", () => {
  it("pages by the reply's total, asking 10,000 at a time: 1,200 notes in three pages", async () => {
    const all = Array.from({ length: 1200 }, (_, i) => makeListItem({ id: `n-${i}` }));
    const fake = fakeRestApi({
      listNotesInNotebook: (_id, options = {}) => ({ notes: all.slice(options.offset ?? 0, (options.offset ?? 0) + 500), total: all.length }),
    });
    const notes = await listAllNotesOfNotebook(fake.rest, () => makeConnection(), 7);
    expect(notes.map((note) => note.id)).toEqual(all.map((note) => note.id));
    expect(fake.callsOf("listNotesInNotebook").map((call) => call.args)).toEqual([
      [7, { limit: 10_000, offset: 0 }],
      [7, { limit: 10_000, offset: 500 }],
      [7, { limit: 10_000, offset: 1000 }],
    ]);
  });

  it("stops at an empty page even when the total says more", async () => {
    const fake = fakeRestApi({
      listNotesInNotebook: (_id, options = {}) => ({ notes: (options.offset ?? 0) === 0 ? [makeListItem()] : [], total: 5 }),
    });
    expect(await listAllNotesOfNotebook(fake.rest, () => makeConnection(), 7)).toHaveLength(1);
    expect(fake.callsOf("listNotesInNotebook")).toHaveLength(2);
  });
});
