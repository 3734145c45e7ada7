// A docket export in headless Chromium through the probe page against a real
// server: a generated docket of 200 notes (about 1 MB of dialect bodies) and
// 50 attachments of 20-200 KB. Measures the time from exportNotebook to the
// native call for the Markdown payload and for the printable HTML, beside the
// time to merely fetch the same notes and attachments, and the peak
// JavaScript heap of each, as a multiple of the docket's bytes. Then the
// whole PDF export: the printable HTML built in the page, printed by
// pdf_from_html on the native road (the shell host's hidden print view on a
// private Xvfb, no fallback browser). Run through vite-node (it loads the
// harness's modules):
//   npx vite-node bench/export.mjs
// Needs the server binary (build/server/velmora-server or VELMORA_SERVER_BIN)
// and the shell host (build/client/velmora-shell-host or VELMORA_SHELL_HOST_BIN).
// Prints figures only; never part of the tests.

import { execFile } from "node:child_process";
import { mkdtemp, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launchChromium } from "../e2e/support/chromium.ts";
import { printOnNativeRoad } from "../e2e/support/nativeRoad.ts";
import { PROBE_PREFIX, startPageServer } from "../e2e/support/pageServer.ts";
import { buildProbePage } from "../e2e/support/probeBuild.ts";
import { defaultAdmin, startServer } from "../e2e/support/server.ts";
import { restApi } from "../src/services/rest/restApi.ts";
import { NOTE_CORPUS } from "../src/testSupport/noteCorpus.ts";

const NOTES = 200;
const ATTACHMENTS = 50;
const BODY_BYTES = 1_000_000;
const RUNS = 3;
const TARGET_RATIO = 1.5;
const TARGET_MS = 5_000;
const HEAP_SAMPLE_MS = 20;
const PDF_TARGET_MS = 30_000;

// Records when an export command arrives and answers as the shell would,
// keeping nothing of the payload, so the heap holds only what the page built.
const BENCH_BRIDGE = `(() => {
  window.__benchNative = [];
  window.webkit = { messageHandlers: { velmora: { postMessage: async (message) => {
    const args = message.args || {};
    if (message.cmd === "pdf_export_available") return true;
    if (message.cmd === "pdf_from_html") {
      if (window.__benchKeepHtml) window.__benchHtml = args.html;
      window.__benchNative.push({ cmd: message.cmd, at: performance.now(), size: args.html.length });
      return { destination: args.dest, kind: "pdf" };
    }
    if (message.cmd === "export_notebook_markdown") {
      const notes = args.notebook.notes;
      const size = notes.reduce((sum, note) => sum + note.body.length + note.attachments.reduce((s, a) => s + a.data_base64.length, 0), 0);
      window.__benchNative.push({ cmd: message.cmd, at: performance.now(), size });
      return { destination: args.destDir, kind: "markdown_folder", notes_exported: notes.length, attachments_copied: 0 };
    }
    return null;
  } } } };
})();`;

function bodyFor(index, attachmentIds) {
  const dialect = NOTE_CORPUS.map((note) => note.markdown).join("\n\n");
  const filler = "Reviewed *today*; plan **unchanged**. ".repeat(60);
  const links = attachmentIds.map((id) => `![scan](att://${id})`).join("\n\n");
  const text = `# Visit ${index}\n\n${dialect}\n\n${links}\n\n${filler}`;
  return text.slice(0, Math.max(BODY_BYTES / NOTES, links.length + 200) + links.length);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
};
const mb = (bytes) => (bytes / 1_000_000).toFixed(1);

const scratch = await mkdtemp(join(tmpdir(), "velmora-bench-export-"));
const probeDir = join(scratch, "probe");
const [server] = await Promise.all([startServer({ bootstrapAdmin: defaultAdmin }), buildProbePage(probeDir)]);
const pages = await startPageServer(probeDir, probeDir);
const browser = await launchChromium();
try {
  const login = await restApi.login({ baseUrl: server.baseUrl, token: null }, defaultAdmin.email, defaultAdmin.password);
  const admin = { baseUrl: server.baseUrl, token: login.token };
  const notebook = await restApi.createNotebook(admin, { name: "Benchmark docket", is_shared: false });
  const noteIds = [];
  for (let start = 0; start < NOTES; start += 20) {
    const batch = Array.from({ length: Math.min(20, NOTES - start) }, (_, k) =>
      restApi.createNote(admin, { notebook_id: notebook.id, title: `Visit ${start + k}`, body: "", tags: [] }),
    );
    for (const note of await Promise.all(batch)) noteIds.push(note.id);
  }
  let attachmentBytes = 0;
  const attachmentsOf = new Map();
  for (let n = 0; n < ATTACHMENTS; n++) {
    const size = 20_000 + Math.floor(((n * 7919) % 1000) / 1000 * 180_000);
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 31 + n) % 256);
    const noteId = noteIds[(n * 4) % NOTES];
    const attachment = await restApi.uploadAttachment(admin, noteId, new Blob([bytes], { type: n % 2 ? "image/png" : "application/pdf" }), `scan ${n}.${n % 2 ? "png" : "pdf"}`);
    attachmentsOf.set(noteId, [...(attachmentsOf.get(noteId) ?? []), attachment.id]);
    attachmentBytes += size;
  }
  let bodyBytes = 0;
  for (const [index, id] of noteIds.entries()) {
    const body = bodyFor(index, attachmentsOf.get(id) ?? []);
    bodyBytes += body.length;
    await restApi.updateNote(admin, id, { body });
  }
  const notebookBytes = bodyBytes + attachmentBytes;
  console.log(`docket: ${NOTES} notes, ${mb(bodyBytes)} MB of bodies, ${ATTACHMENTS} attachments of ${mb(attachmentBytes)} MB`);

  const context = await browser.newContext();
  await context.addInitScript({ content: BENCH_BRIDGE });
  const page = await context.newPage();
  await page.goto(`${pages.origin}${PROBE_PREFIX}`);
  await page.waitForFunction(() => window.probe !== undefined);
  await page.evaluate(async ({ baseUrl, email, password }) => {
    window.probe.api.setServerUrl(`${baseUrl}/`);
    await window.probe.api.login(email, password);
    await window.probe.api.listNotebooks();
  }, { baseUrl: server.baseUrl, ...defaultAdmin });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");

  const heapUsed = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "JSHeapUsedSize").value;

  /** Runs step in the page while sampling the heap; answers its time and the peak above the start. */
  async function measure(step) {
    await cdp.send("HeapProfiler.collectGarbage");
    const base = await heapUsed();
    let peak = base;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, await heapUsed());
        await new Promise((resolve) => setTimeout(resolve, HEAP_SAMPLE_MS));
      }
    })();
    const ms = await page.evaluate(step, notebook.id);
    sampling = false;
    await sampler;
    return { ms, peak: peak - base };
  }

  const steps = {
    fetch: async (id) => {
      const { restApi, api, connectionStore } = window.probe;
      const c = connectionStore.connection();
      const start = performance.now();
      const listed = [];
      for (;;) {
        const page = await restApi.listNotesInNotebook(c, id, { limit: 10_000, offset: listed.length });
        listed.push(...page.notes);
        if (page.notes.length === 0 || listed.length >= page.total) break;
      }
      let next = 0;
      const held = [];
      await Promise.all(Array.from({ length: 8 }, async () => {
        while (next < listed.length) {
          const note = await api.getNote(listed[next++].id);
          for (const ref of note.attachments) held.push(new Uint8Array(await (await restApi.downloadAttachment(c, ref.server_id)).arrayBuffer()));
        }
      }));
      return performance.now() - start;
    },
    convert: async (id) => {
      const { restApi, api, connectionStore, markdownToHtml, sanitizeNoteHtml } = window.probe;
      const page = await restApi.listNotesInNotebook(connectionStore.connection(), id, { limit: 10_000 });
      const bodies = await Promise.all(page.notes.map(async (item) => (await api.getNote(item.id)).body_md));
      const start = performance.now();
      for (const body of bodies) sanitizeNoteHtml(markdownToHtml(body));
      return performance.now() - start;
    },
    markdown: async (id) => {
      window.__benchNative.length = 0;
      const start = performance.now();
      await window.probe.api.exportNotebook(id, "/tmp/bench/out", "markdown_folder");
      return window.__benchNative[0].at - start;
    },
    printable: async (id) => {
      window.__benchNative.length = 0;
      const start = performance.now();
      await window.probe.api.exportNotebook(id, "/tmp/bench/out.pdf", "pdf");
      return window.__benchNative[0].at - start;
    },
  };

  const results = {};
  for (const name of Object.keys(steps)) results[name] = [];
  for (let run = 0; run < RUNS; run++) {
    for (const [name, step] of Object.entries(steps)) results[name].push(await measure(step));
  }
  const sizes = await page.evaluate(() => window.__benchNative.map((call) => call.size));
  const fetchMs = median(results.fetch.map((r) => r.ms));
  const line = (label, name) => {
    const ms = median(results[name].map((r) => r.ms));
    const peak = Math.max(...results[name].map((r) => r.peak));
    const ratio = name === "fetch" ? "" : `, ${(ms / fetchMs).toFixed(2)}x the fetch`;
    return `${label}: median of ${RUNS} ${ms.toFixed(0)} ms${ratio}; peak heap +${mb(peak)} MB = ${(peak / notebookBytes).toFixed(1)}x the docket's bytes`;
  };
  console.log(line("fetch only (list, notes, attachments; 8 notes at a time)", "fetch"));
  console.log(line("exportNotebook to the Markdown command", "markdown"));
  console.log(`of which the printable HTML needs: every body through markdownToHtml and sanitizeNoteHtml, median ${median(results.convert.map((r) => r.ms)).toFixed(0)} ms`);
  const printableMs = median(results.printable.map((r) => r.ms));
  console.log(
    line("exportNotebook to pdf_from_html (printable HTML)", "printable") +
      `; target <= ${TARGET_RATIO}x the fetch and < ${TARGET_MS} ms: ${printableMs <= TARGET_RATIO * fetchMs && printableMs < TARGET_MS ? "met" : "NOT met"}`,
  );
  console.log(`printable HTML of the last run: ${mb(sizes.at(-1) ?? 0)} M characters`);

  // The whole PDF export: the page's part once more, keeping the document,
  // then the native command's part as the client's window runs it.
  const pageMs = await page.evaluate(async (id) => {
    window.__benchKeepHtml = true;
    window.__benchNative.length = 0;
    const start = performance.now();
    await window.probe.api.exportNotebook(id, "/tmp/bench/out.pdf", "pdf");
    window.__benchKeepHtml = false;
    return window.__benchNative[0].at - start;
  }, notebook.id);
  const html = await page.evaluate(() => window.__benchHtml);
  await page.evaluate(() => void delete window.__benchHtml);
  const dest = join(scratch, "docket.pdf");
  const printed = await printOnNativeRoad(html, dest, 300_000);
  if (!printed.outcome.value) throw new Error(`pdf_from_html failed: ${JSON.stringify(printed.outcome)}\n${printed.output}`);
  const stage = (name) => Number(printed.log.find((line) => line.startsWith(`pdf.stage ${name} `))?.match(/ms=(\d+)/)?.[1] ?? NaN);
  const nativeMs = stage("TOTAL");
  const info = await new Promise((resolve) => execFile("pdfinfo", [dest], (failure, stdout) => resolve(failure ? "" : stdout)));
  const pageCount = info.match(/^Pages:\s+(\d+)/m)?.[1] ?? "?";
  const wholeMs = pageMs + nativeMs;
  console.log(
    `whole PDF export (native road under Xvfb): ${(wholeMs / 1000).toFixed(1)} s = printable HTML ${pageMs.toFixed(0)} ms + pdf_from_html ${nativeMs} ms ` +
      `(layout wait ${stage("layout_wait")} ms, print ${stage("print_to_pdf")} ms); ${pageCount} pages, ${mb((await stat(dest)).size)} MB; ` +
      `target < ${PDF_TARGET_MS / 1000} s: ${wholeMs < PDF_TARGET_MS ? "met" : "NOT met"}`,
  );
  console.log(`  the shell host from its start to the page's answer (its own start and page load included): ${(printed.ms / 1000).toFixed(1)} s`);
} finally {
  await browser.close();
  await pages.close();
  await server.stop();
  await rm(scratch, { recursive: true, force: true });
}
