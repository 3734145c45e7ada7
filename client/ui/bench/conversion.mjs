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
import { generateNote } from "./noteGenerator.mjs";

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
  const markdown = generateNote({ targetBytes: TARGET_BYTES, sections: SECTIONS, images: IMAGES, noteLinks: NOTE_LINKS, tables: TABLES });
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
