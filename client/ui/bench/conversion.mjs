// Note body conversion of a generated 1 MB note in headless Chromium, through
// the probe page, beside the bare converters with their default settings on
// the same input. Run through vite-node (it loads the harness's modules):
//   npx vite-node bench/conversion.mjs
// Prints figures only; never part of the tests.

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launchChromium } from "../e2e/support/chromium.ts";
import { PROBE_PREFIX, startPageServer } from "../e2e/support/pageServer.ts";
import { buildProbePage } from "../e2e/support/probeBuild.ts";

const RUNS = 10;
const TARGET_BYTES = 1_000_000;
const SECTIONS = 100;
const IMAGES = 200;
const NOTE_LINKS = 500;
const TABLES = 20;
const TARGET_RATIO = 1.5;
const TARGET_MS = 300;
const BASE_URL = "http://clinic.test:8443/";
const TOKEN = "bench-token-0123456789abcdefghijklmnopqrstuvw";

const hex = (n, length) => n.toString(16).padStart(length, "0");
const uuid = (n) => `${hex(n, 8)}-0000-4000-8000-${hex(n * 7919, 12)}`;

function table(n) {
  const cell = (text, fill) =>
    `<td colspan="1" rowspan="1"${fill ? ` style="background-color: ${fill}"` : ""}><p>${text}</p></td>`;
  const rows = Array.from({ length: 6 }, (_, row) =>
    `<tr>${cell(`Drug ${n}.${row}`, row % 2 ? "#fef3c7" : null)}${cell(`${100 * row} mg`)}${cell(`<span style="color: rgb(185, 28, 28)">note</span>`)}</tr>`,
  ).join("");
  return (
    '<table style="min-width: 75px"><colgroup><col style="min-width: 25px"><col style="width: 120px"><col style="min-width: 25px"></colgroup>' +
    `<tbody>${rows}</tbody></table>`
  );
}

function section(index, filler) {
  const parts = [`## Visit ${index}`, ""];
  const linksHere = NOTE_LINKS / SECTIONS;
  const links = Array.from({ length: linksHere }, (_, k) => `[[Visit ${index * linksHere + k}|${uuid(index * linksHere + k)}]]`);
  parts.push(`Seen for follow-up of ${links.join(", ")}. Pain *improving*, **no** swelling.`, "");
  parts.push(`Results <span style="color: rgb(29, 78, 216)">stable</span> and <u>reviewed</u>; ~~old plan~~ replaced.`, "");
  parts.push("-   ibuprofen 400 mg", "-   rest", "-   review in 2 weeks", "");
  parts.push("Before the next visit:", "");
  parts.push("- [x] bloods taken", "- [ ] call the lab", "");
  const imagesHere = IMAGES / SECTIONS;
  for (let k = 0; k < imagesHere; k++) {
    const n = index * imagesHere + k;
    parts.push(k % 2 ? `![scan ${n}](media/${hex(n * 2654435761, 16)})` : `![scan ${n}](att://${n + 1})`, "");
  }
  if (index % (SECTIONS / TABLES) === 0) parts.push(table(index), "");
  parts.push(filler, "");
  return parts.join("\n");
}

/** A dialect note of about TARGET_BYTES with the named number of each construct. */
function generateNote() {
  const skeleton = Array.from({ length: SECTIONS }, (_, index) => section(index, "")).join("\n");
  const sentence = "The patient reports *mild* discomfort after exercise, relieved by rest and **ice**. ";
  const fillerLength = Math.max(0, Math.floor((TARGET_BYTES - skeleton.length) / SECTIONS));
  const filler = sentence.repeat(Math.ceil(fillerLength / sentence.length)).slice(0, fillerLength).trim();
  return Array.from({ length: SECTIONS }, (_, index) => section(index, filler)).join("\n").trimEnd();
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
};

const scratch = await mkdtemp(join(tmpdir(), "velmora-bench-conversion-"));
const probeDir = join(scratch, "probe");
await buildProbePage(probeDir);
const pages = await startPageServer(probeDir, probeDir);
const browser = await launchChromium();
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`${pages.origin}${PROBE_PREFIX}`);
  await page.waitForFunction(() => window.probe !== undefined);
  const markdown = generateNote();
  const timings = await page.evaluate(
    ({ markdown, runs, base, token }) => {
      const { markdownToHtml, htmlToMarkdown, bare, installConversionSession } = window.probe;
      installConversionSession({ authToken: () => token, serverUrl: () => base.replace(/\/$/, "") });
      const time = (fn) => {
        const start = performance.now();
        fn();
        return performance.now() - start;
      };
      const html = markdownToHtml(markdown, base);
      const saved = htmlToMarkdown(html);
      bare.markdownToHtml(markdown);
      bare.htmlToMarkdown(html);
      const t = { ours: { toHtml: [], toMarkdown: [] }, bare: { toHtml: [], toMarkdown: [] } };
      for (let i = 0; i < runs; i++) {
        t.ours.toHtml.push(time(() => markdownToHtml(markdown, base)));
        t.bare.toHtml.push(time(() => bare.markdownToHtml(markdown)));
        t.ours.toMarkdown.push(time(() => htmlToMarkdown(html)));
        t.bare.toMarkdown.push(time(() => bare.htmlToMarkdown(html)));
      }
      const stored = markdown.split("\n");
      const firstChange = saved.split("\n").findIndex((line, index) => line !== stored[index]);
      return { ...t, htmlBytes: html.length, unchanged: saved === markdown, firstChange: firstChange < 0 ? null : [stored[firstChange], saved.split("\n")[firstChange]] };
    },
    { markdown, runs: RUNS, base: BASE_URL, token: TOKEN },
  );
  console.log(
    `note: ${markdown.length} characters (${IMAGES} images, ${NOTE_LINKS} note links, ${TABLES} styled tables), ` +
      `${timings.htmlBytes} characters of HTML; saved back unchanged: ${timings.unchanged}`,
  );
  if (timings.firstChange) console.log(`first changed line: ${JSON.stringify(timings.firstChange[0])} -> ${JSON.stringify(timings.firstChange[1])}`);
  for (const [label, key, bareName] of [
    ["markdownToHtml (with base URL)", "toHtml", "bare marked"],
    ["htmlToMarkdown", "toMarkdown", "bare turndown"],
  ]) {
    const ours = median(timings.ours[key]);
    const bare = median(timings.bare[key]);
    console.log(
      `${label}: median of ${RUNS} ${ours.toFixed(1)} ms; ${bareName} ${bare.toFixed(1)} ms; ` +
        `ratio ${(ours / bare).toFixed(2)}x (target <= ${TARGET_RATIO}x), ${(ours / TARGET_MS).toFixed(2)}x of the ${TARGET_MS} ms target`,
    );
  }
} finally {
  await browser.close();
  await pages.close();
  await rm(scratch, { recursive: true, force: true });
}
