// The note editor mounted through the probe page's `mount`, in headless
// Chromium and in WebKitGTK (the engine of the desktop client, through
// WebKitWebDriver), with a generated 1 MB note beside a 10 KB one: opening
// (from the note handed in to the first paint of its built document, with
// the conversion and the document's build apart), typing (keystroke to
// paint, keys pressed as a user would, split into the web view's own
// insertion, the editor's read-back up to the frame and the frame that
// draws it: in WebKitGTK all three grow with the document; letters and
// spaces apart, as a space also runs the link detection) and the save's
// conversion (the first one after the keys, when the autosave's delay has
// run out, then the blocks kept since the last save, beside getHTML +
// htmlToMarkdown of the whole body). WebKitGTK also runs with compositing
// off (WEBKIT_DISABLE_COMPOSITING_MODE=1), the road a window without GPU
// takes. `--engine chromium|webkitgtk|webkitgtk-nocompositing` runs one;
// `--opens N` opens each note N times (5 by default). Run through vite-node
// (it loads the harness's modules):
//   npx vite-node bench/editor.mjs [--engine …] [--opens N]
// Prints figures only; never part of the tests.

import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launchChromium } from "../e2e/support/chromium.ts";
import { launchWebKitGtk } from "../e2e/support/webkitgtk.ts";
import { PROBE_PREFIX, startPageServer } from "../e2e/support/pageServer.ts";
import { buildProbePage } from "../e2e/support/probeBuild.ts";
import { addStyles, waitForProbe } from "./probePage.mjs";
import { generateNote } from "./noteGenerator.mjs";
import { AUTOSAVE_DELAY_MS } from "../src/editor/saveQueue.ts";

// vite-node runs with NODE_ENV "development", which the probe build would
// inherit: React's development build is several times slower than the one shipped.
process.env.NODE_ENV = "production";

const opensArgument = process.argv.indexOf("--opens");
const OPENS = opensArgument > 0 ? Number(process.argv[opensArgument + 1]) : 5;
const KEYS = 200;
const KEY_GAP_MS = 20;
const SAVES = 10;
// In the real window (WebKitGTK): a clinician waits at most this long for a 1 MB note.
const OPEN_TARGET_MS = 2_000;
const KEY_P95_TARGET_MS = 50;
const SAVE_TARGET_MS = 300;
const BASE_URL = "http://127.0.0.1:9";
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

// Runs inside the page. Mounts the editor for the note and answers the time to the first
// paint after its document is built, with the conversion and a bare build of the same
// document (no view) timed apart.
async function openNote({ markdown, id, base }) {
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
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // The previous note's editor gone first: the build below is known by a document appearing.
  window.probe.mount(() => null, {});
  const cleared = performance.now();
  while (document.querySelector(".editor-body")) {
    if (performance.now() - cleared > 30_000) throw new Error("bench: the previous editor stayed");
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  await frame();
  const converted = performance.now();
  window.probe.markdownToHtml(markdown, base);
  const conversion = performance.now() - converted;
  const start = performance.now();
  window.probe.mount(window.probe.NoteEditor, {
    note,
    notes: [],
    serverUrl: base,
    currentUserId: "u-bench",
    commands: {
      saveNote: async () => undefined,
      saveConflictingCopy: async () => undefined,
      deleteNote: () => undefined,
      setTemplateMark: () => undefined,
      syncNoteLinks: async () => undefined,
      addReminder: async () => undefined,
      dismissReminder: async () => undefined,
      addAttachment: async () => Promise.reject(new Error("bench: no uploads")),
    },
    onExport: () => undefined,
    onAttachmentOpen: () => undefined,
    onOpenNote: () => undefined,
    onRefreshRequested: () => undefined,
  });
  const built = () => document.querySelector(".editor-body .ProseMirror")?.childElementCount > 0;
  while (!built()) {
    if (performance.now() - start > 120_000) throw new Error("bench: the document was not built");
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  const shown = performance.now() - start;
  // The frame that shows it: a task queued from inside the frame runs after its paint.
  await frame();
  return { open: performance.now() - start, shown, conversion };
}

// Runs inside the page: the cursor into the middle of the document, and a timer on every key.
function prepareTyping() {
  const editor = document.querySelector(".editor-body .ProseMirror").editor;
  const middle = Math.floor(editor.state.doc.content.size / 2);
  editor.commands.setTextSelection(middle);
  editor.commands.focus();
  window.__keyTimes = [];
  window.__keyStages = [];
  window.__spaceTimes = [];
  window.__letterTimes = [];
  if (!window.__keyTimer) {
    window.__keyTimer = true;
    let key = null;
    document.addEventListener(
      "keydown",
      (event) => {
        const start = performance.now();
        const stages = { start, inserted: null, frame: null, space: event.key === " " };
        key = stages;
        requestAnimationFrame(() => {
          stages.frame = performance.now();
          setTimeout(() => {
            const end = performance.now();
            window.__keyTimes.push(end - start);
            (stages.space ? window.__spaceTimes : window.__letterTimes).push(end - start);
            if (stages.inserted !== null) {
              window.__keyStages.push({ edit: stages.inserted - start, toFrame: stages.frame - stages.inserted, frame: end - stages.frame });
            }
          }, 0);
        });
      },
      { capture: true },
    );
    // The web view's own insertion is done when its input event fires; the editor reads it back
    // in the tasks after it, and the frame that draws it starts with the animation frame.
    document.addEventListener("input", () => {
      if (key !== null && key.inserted === null) key.inserted = performance.now();
    }, { capture: true });
  }
}

async function keyTimes(keys) {
  const start = performance.now();
  while (window.__keyTimes.length < keys) {
    if (performance.now() - start > 30_000) throw new Error(`bench: ${window.__keyTimes.length} of ${keys} keys timed`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const typed = document.querySelector(".editor-body .ProseMirror").editor.getText().includes("aaaaaaaaa");
  return { times: window.__keyTimes, stages: window.__keyStages, spaces: window.__spaceTimes, letters: window.__letterTimes, typed };
}

// Runs inside the page: the first save's conversion, when the autosave's delay after the
// last key has run out (what the background warm-up left it to do); then the save's
// conversion as the editor does it (the blocks kept since the last save, the one just
// typed in converted), after a key each time; and the whole body's HTML converted at
// once, as every save did before blocks were kept.
async function saveTimes({ runs, autosaveDelay }) {
  const editor = document.querySelector(".editor-body .ProseMirror").editor;
  await new Promise((resolve) => setTimeout(resolve, autosaveDelay));
  const firstStart = performance.now();
  window.probe.documentMarkdown(editor.state.doc, editor.schema);
  const first = performance.now() - firstStart;
  const kept = [];
  const whole = [];
  for (let run = 0; run < runs; run++) {
    editor.commands.insertContent("b");
    let start = performance.now();
    const markdown = window.probe.documentMarkdown(editor.state.doc, editor.schema);
    kept.push(performance.now() - start);
    start = performance.now();
    const wholeMarkdown = window.probe.htmlToMarkdown(editor.getHTML());
    whole.push(performance.now() - start);
    if (markdown !== wholeMarkdown) throw new Error("bench: the kept blocks' Markdown differs from the whole conversion");
  }
  return { first, kept, whole };
}

/** One engine's page: goto, run a function in it, press a key. */
async function openEngine(engine) {
  if (engine === "webkitgtk" || engine === "webkitgtk-nocompositing") {
    const env = engine === "webkitgtk" ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
    const page = await launchWebKitGtk(1280, 900, env);
    return {
      goto: (url) => page.goto(url),
      evaluate: (fn, arg) => page.evaluate(fn, arg),
      // WebDriver's key value for Space.
      press: (key) => page.pressKey(key === "Space" ? "\uE00D" : key),
      close: () => page.close(),
    };
  }
  if (engine !== "chromium") throw new Error(`bench: unknown engine ${engine}`);
  const browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  return {
    goto: (url) => page.goto(url).then(() => undefined),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    press: (key) => page.keyboard.press(key === "a" ? "KeyA" : key),
    close: () => browser.close(),
  };
}

async function measure(page) {
  const results = {};
  for (const [label, markdown] of Object.entries(NOTES)) {
    const opens = [];
    for (let run = 0; run < OPENS; run++) opens.push(await page.evaluate(openNote, { markdown, id: `note-${label}-${run}`, base: BASE_URL }));

    await page.evaluate(prepareTyping, null);
    for (let key = 0; key < KEYS; key++) {
      await page.press(key % 10 === 9 ? "Space" : "a");
      await new Promise((resolve) => setTimeout(resolve, KEY_GAP_MS));
    }
    const keys = await page.evaluate(keyTimes, KEYS);
    if (!keys.typed) throw new Error("bench: the keys did not reach the document");
    const saves = await page.evaluate(saveTimes, { runs: SAVES, autosaveDelay: AUTOSAVE_DELAY_MS });
    results[label] = {
      bytes: markdown.length,
      open: median(opens.map((o) => o.open)),
      shown: median(opens.map((o) => o.shown)),
      conversion: median(opens.map((o) => o.conversion)),
      keyP95: percentile(keys.times, 95),
      keyMedian: median(keys.times),
      letterP95: percentile(keys.letters, 95),
      spaceMedian: median(keys.spaces),
      // Medians of each stage of a key: the web view's insertion, the editor's read-back up to the frame, the frame.
      keyStages: ["edit", "toFrame", "frame"].map((stage) => median(keys.stages.map((k) => k[stage]))),
      firstSave: saves.first,
      save: median(saves.kept),
      wholeSave: median(saves.whole),
    };
  }
  return results;
}

function report(engine, results) {
  console.log(`-- ${engine}`);
  for (const [label, r] of Object.entries(results)) {
    console.log(
      `${label} note (${r.bytes} characters): open ${r.open.toFixed(0)} ms (median of ${OPENS}; built ${r.shown.toFixed(0)} ms, ` +
        `of which markdownToHtml ${r.conversion.toFixed(0)} ms); keystroke to paint p95 ${r.keyP95.toFixed(1)} ms, ` +
        `median ${r.keyMedian.toFixed(1)} ms (${KEYS} keys; letters alone p95 ${r.letterP95.toFixed(1)} ms, spaces median ${r.spaceMedian.toFixed(1)} ms; medians of its stages: the web view's insertion ${r.keyStages[0].toFixed(0)} ms, ` +
        `read back until the frame ${r.keyStages[1].toFixed(0)} ms, the frame ${r.keyStages[2].toFixed(0)} ms); first save after the keys ${r.firstSave.toFixed(0)} ms; ` +
        `save conversion ${r.save.toFixed(1)} ms (median of ${SAVES}, ` +
        `one block typed in; the whole body at once ${r.wholeSave.toFixed(0)} ms)`,
    );
  }
  const big = results["1 MB"];
  const small = results["10 KB"];
  console.log(
    `targets: open 1 MB ${big.open.toFixed(0)} ms <= ${OPEN_TARGET_MS}: ${big.open <= OPEN_TARGET_MS}; ` +
      `typing p95 ${big.keyP95.toFixed(1)} ms <= ${KEY_P95_TARGET_MS}: ${big.keyP95 <= KEY_P95_TARGET_MS} ` +
      `(${(big.keyP95 / small.keyP95).toFixed(2)}x the 10 KB note); save ${big.save.toFixed(0)} ms <= ${SAVE_TARGET_MS}: ${big.save <= SAVE_TARGET_MS}`,
  );
}

const engineArgument = process.argv.indexOf("--engine");
const engines = engineArgument > 0 ? [process.argv[engineArgument + 1]] : ["chromium", "webkitgtk", "webkitgtk-nocompositing"];
// The interface's style sheet, and the editor at the workspace's size (right of the two columns, below the top bar).
const styles = [
  ...(await Promise.all(["index.css", "workspace.css", "overlays.css"].map((sheet) => readFile(new URL(`../src/styles/${sheet}`, import.meta.url), "utf8")))),
  "#root, .editor { width: 720px; height: 856px; display: flex; flex-direction: column; }",
];

const scratch = await mkdtemp(join(tmpdir(), "velmora-bench-editor-"));
const probeDir = join(scratch, "probe");
await buildProbePage(probeDir);
const pages = await startPageServer(probeDir, probeDir);
try {
  for (const engine of engines) {
    const page = await openEngine(engine);
    try {
      await page.goto(`${pages.origin}${PROBE_PREFIX}`);
      await page.evaluate(waitForProbe, null);
      await page.evaluate(addStyles, styles);
      await page.evaluate(
        ({ base, token }) => window.probe.installConversionSession({ authToken: () => token, serverUrl: () => base }),
        { base: BASE_URL, token: TOKEN },
      );
      report(engine, await measure(page));
    } finally {
      await page.close();
    }
  }
} finally {
  await pages.close();
  await rm(scratch, { recursive: true, force: true });
}
