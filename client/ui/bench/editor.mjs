// The note editor in headless Chromium, mounted through the probe page's
// `mount` with a generated 1 MB note beside a 10 KB one: opening (from the
// note handed in to the first paint of the built document), typing (keystroke
// to paint) and the save's conversion (getHTML + htmlToMarkdown). Run through
// vite-node (it loads the harness's modules):
//   npx vite-node bench/editor.mjs
// Prints figures only; never part of the tests.

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launchChromium } from "../e2e/support/chromium.ts";
import { PROBE_PREFIX, startPageServer } from "../e2e/support/pageServer.ts";
import { buildProbePage } from "../e2e/support/probeBuild.ts";
import { generateNote } from "./noteGenerator.mjs";

const OPENS = 5;
const KEYS = 200;
const SAVES = 10;
const OPEN_TARGET_MS = 1_000;
const KEY_P95_TARGET_MS = 16;
const KEY_RATIO_TARGET = 2;
const SAVE_TARGET_MS = 300;
const BASE_URL = "http://clinic.test:8443";
const TOKEN = "bench-token-0123456789abcdefghijklmnopqrstuvw";

const NOTES = {
  "1 MB": generateNote({ targetBytes: 1_000_000, sections: 100, images: 50, noteLinks: 200, tables: 20, attachmentsOnly: true }),
  "10 KB": generateNote({ targetBytes: 10_000, sections: 2, images: 1, noteLinks: 4, tables: 1, attachmentsOnly: true }),
};

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
};
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil((p / 100) * values.length) - 1)];

const scratch = await mkdtemp(join(tmpdir(), "velmora-bench-editor-"));
const probeDir = join(scratch, "probe");
await buildProbePage(probeDir);
const pages = await startPageServer(probeDir, probeDir);
const browser = await launchChromium();
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  await page.goto(`${pages.origin}${PROBE_PREFIX}`);
  await page.waitForFunction(() => window.probe !== undefined);
  await page.evaluate(
    ({ base, token }) => window.probe.installConversionSession({ authToken: () => token, serverUrl: () => base }),
    { base: BASE_URL, token: TOKEN },
  );

  /** Mounts the editor for the note and answers the time to the first paint after its document is built. */
  const open = (markdown, id) =>
    page.evaluate(
      async ({ markdown, id, base }) => {
        const note = {
          id,
          title: "Bench note",
          body_md: markdown,
          notebook_id: 1,
          notebook_name: "Bench",
          tags: [],
          created_at: "2025-01-01T00:00:00Z",
          updated_at: "2025-01-01T00:00:00Z",
          attachments: [],
          is_template: false,
        };
        const start = performance.now();
        window.probe.mount(window.probe.NoteEditor, {
          note,
          notes: [],
          vaultPath: base,
          currentUserId: "u-bench",
          onSave: async () => undefined,
          onDelete: () => undefined,
          onExport: () => undefined,
          onAttachmentOpen: () => undefined,
          onTemplateFlagChanged: () => undefined,
          onRefreshRequested: () => undefined,
        });
        const built = () => document.querySelector(".editor-body .ProseMirror")?.childElementCount > 0;
        while (!built()) await new Promise((resolve) => setTimeout(resolve, 0));
        // The frame that shows it: a task queued from inside the frame runs after its paint.
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        return performance.now() - start;
      },
      { markdown, id, base: BASE_URL },
    );

  const results = {};
  for (const [label, markdown] of Object.entries(NOTES)) {
    const opens = [];
    for (let run = 0; run < OPENS; run++) opens.push(await open(markdown, `note-${label}-${run}`));

    // Typing in the middle of the document; each key timed from its keydown to the paint after it.
    await page.evaluate(() => {
      const editor = document.querySelector(".editor-body .ProseMirror").editor;
      const middle = Math.floor(editor.state.doc.content.size / 2);
      editor.commands.setTextSelection(middle);
      editor.commands.focus();
      window.__keyTimes = [];
      document.addEventListener(
        "keydown",
        () => {
          const start = performance.now();
          requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push(performance.now() - start), 0));
        },
        { capture: true },
      );
    });
    for (let key = 0; key < KEYS; key++) {
      await page.keyboard.press(key % 10 === 9 ? "Space" : "KeyA");
      await page.waitForTimeout(20);
    }
    await page.waitForFunction((keys) => window.__keyTimes.length >= keys, KEYS);
    const keys = await page.evaluate(() => window.__keyTimes);

    const saves = await page.evaluate((runs) => {
      const editor = document.querySelector(".editor-body .ProseMirror").editor;
      const times = [];
      for (let run = 0; run < runs; run++) {
        const start = performance.now();
        window.probe.htmlToMarkdown(editor.getHTML());
        times.push(performance.now() - start);
      }
      return times;
    }, SAVES);
    results[label] = { bytes: markdown.length, open: median(opens), keyP95: percentile(keys, 95), keyMedian: median(keys), save: median(saves) };
  }

  const big = results["1 MB"];
  const small = results["10 KB"];
  for (const [label, result] of Object.entries(results)) {
    console.log(
      `${label} note (${result.bytes} characters): open ${result.open.toFixed(0)} ms (median of ${OPENS}); ` +
        `keystroke to paint p95 ${result.keyP95.toFixed(1)} ms, median ${result.keyMedian.toFixed(1)} ms (${KEYS} keys); ` +
        `save conversion ${result.save.toFixed(0)} ms (median of ${SAVES})`,
    );
  }
  console.log(
    `targets: open 1 MB ${big.open.toFixed(0)} ms <= ${OPEN_TARGET_MS}: ${big.open <= OPEN_TARGET_MS}; ` +
      `typing p95 ${big.keyP95.toFixed(1)} ms <= ${KEY_P95_TARGET_MS}: ${big.keyP95 <= KEY_P95_TARGET_MS}, ` +
      `${(big.keyP95 / small.keyP95).toFixed(2)}x the 10 KB note (<= ${KEY_RATIO_TARGET}x): ${big.keyP95 <= KEY_RATIO_TARGET * small.keyP95}; ` +
      `save ${big.save.toFixed(0)} ms <= ${SAVE_TARGET_MS}: ${big.save <= SAVE_TARGET_MS}`,
  );
} finally {
  await browser.close();
  await pages.close();
  await rm(scratch, { recursive: true, force: true });
}
