// Attaching a large file, in headless Chromium and in WebKitGTK (the engine
// of the desktop client, through WebKitWebDriver), against a real server.
// Two roads, each in a fresh browser:
//   - "page reads": what the editor did before, the file read into the page
//     (arrayBuffer, a copy, a Blob of the copy) and then sent with fetch;
//   - "web view streams": what it does now, the File itself in the form,
//     sent with XMLHttpRequest (which reports progress): the web view reads
//     the file from disk as it sends it.
// Prints the time, the progress reports the page got and the peak resident
// memory above the start of the browser's processes, by kind (the page's
// web/renderer process, the network process, the rest). The file is sparse:
// it takes no disk space. Run through vite-node:
//   npx vite-node bench/attachments.mjs [--engine chromium|webkitgtk] [--mb 256]
// Prints figures only; never part of the tests.

import { readdir, readFile, mkdtemp, open, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { chromium } from "playwright-core";

import { CHROMIUM_FLAGS } from "../e2e/support/chromium.ts";
import { chromiumPath } from "../e2e/support/paths.ts";
import { defaultAdmin, startServer } from "../e2e/support/server.ts";
import { launchWebKitGtk } from "../e2e/support/webkitgtk.ts";

const SAMPLE_MS = 50;
const argument = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const engines = argument("--engine") ? [argument("--engine")] : ["chromium", "webkitgtk"];
const megabytes = Number(argument("--mb") ?? 256);
const roads = ["page reads", "web view streams"];

// Served from a loopback origin of its own (the server answers any origin);
// a data: page's opaque origin may not reach a loopback address.
const PAGE_HTML = "<!doctype html><title>upload</title><input type=file id=f>";

/** Runs inside the page: one upload of the chosen file by one road. */
async function upload({ road, url, token }) {
  const file = document.getElementById("f").files[0];
  const started = performance.now();
  let reports = 0;
  let status;
  if (road === "page reads") {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const blob = new Blob([Uint8Array.from(bytes)], { type: "application/octet-stream" });
    const form = new FormData();
    form.append("file", blob, file.name);
    status = (await fetch(url, { method: "POST", headers: { authorization: `Bearer ${token}` }, body: form })).status;
  } else {
    const form = new FormData();
    form.append("file", file.slice(0, file.size, "application/octet-stream"), file.name);
    status = await new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open("POST", url);
      request.setRequestHeader("authorization", `Bearer ${token}`);
      request.upload.onprogress = () => (reports += 1);
      request.onload = () => resolve(request.status);
      request.onerror = () => reject(new Error("no reply"));
      request.send(form);
    });
  }
  return { status, ms: performance.now() - started, reports };
}

/** Resident memory (kB) of every process under `root`, by kind. */
async function residentByKind(root) {
  const parents = new Map();
  const names = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(entry), Number(fields[1]));
      names.set(Number(entry), (await readFile(`/proc/${entry}/cmdline`, "utf8")).replaceAll("\0", " "));
    } catch {
      // Gone while we looked.
    }
  }
  const under = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at) ?? 0) if (at === root) return true;
    return false;
  };
  const kinds = { page: 0, network: 0, rest: 0 };
  for (const [pid, cmdline] of names) {
    if (!under(pid)) continue;
    let rss = 0;
    try {
      rss = Number(/VmRSS:\s+(\d+)/.exec(await readFile(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      continue;
    }
    const kind = /WebKitWebProcess|--type=renderer/.test(cmdline) ? "page" : /WebKitNetworkProcess|network\.mojom/.test(cmdline) ? "network" : "rest";
    kinds[kind] += rss;
  }
  return kinds;
}

/** Samples while `work` runs; answers its result and the peak of each kind above the first sample, in MB. */
async function withPeak(root, work) {
  const base = await residentByKind(root);
  const peak = { ...base };
  let running = true;
  const sampler = (async () => {
    while (running) {
      const now = await residentByKind(root);
      for (const kind of Object.keys(peak)) peak[kind] = Math.max(peak[kind], now[kind]);
      await new Promise((resolve) => setTimeout(resolve, SAMPLE_MS));
    }
  })();
  try {
    return { result: await work(), growth: Object.fromEntries(Object.keys(peak).map((kind) => [kind, Math.round((peak[kind] - base[kind]) / 1024)])) };
  } finally {
    running = false;
    await sampler;
  }
}

async function openEngine(engine) {
  if (engine === "webkitgtk") {
    const page = await launchWebKitGtk(800, 600);
    return {
      rootPid: page.rootPid,
      goto: (url) => page.goto(url),
      choose: (path) => page.chooseFile("#f", path),
      evaluate: (fn, arg) => page.evaluate(fn, arg),
      close: () => page.close(),
    };
  }
  const server = await chromium.launchServer({ executablePath: chromiumPath, headless: true, args: CHROMIUM_FLAGS });
  const browser = await chromium.connect(server.wsEndpoint());
  const page = await browser.newPage();
  return {
    rootPid: server.process().pid,
    goto: (url) => page.goto(url).then(() => undefined),
    choose: (path) => page.setInputFiles("#f", path),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

const dir = await mkdtemp(join(tmpdir(), "velmora-bench-attach-"));
const filePath = join(dir, "large.bin");
const handle = await open(filePath, "w");
await handle.truncate(megabytes * 1024 * 1024);
await handle.close();
const server = await startServer({ bootstrapAdmin: defaultAdmin });
const pageServer = createServer((_request, reply) => reply.writeHead(200, { "content-type": "text/html" }).end(PAGE_HTML));
await new Promise((resolve) => pageServer.listen(0, "127.0.0.1", resolve));
const PAGE = `http://127.0.0.1:${pageServer.address().port}/`;
try {
  const post = async (path, body, token) => {
    const reply = await fetch(`${server.baseUrl}${path}`, {
      method: "POST",
      headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
    return reply.json();
  };
  const { token } = await post("/api/auth/login", defaultAdmin);
  const notebook = await post("/api/notebooks", { name: "Bench", is_shared: false }, token);
  const note = await post("/api/notes", { notebook_id: notebook.id, title: "Scans", body: "", tags: [] }, token);
  const url = `${server.baseUrl}/api/notes/${note.id}/attachments`;
  console.log(`attachments: ${megabytes} MB file; load average ${loadavg().map((n) => n.toFixed(2)).join(" ")}`);
  for (const engine of engines) {
    for (const road of roads) {
      const browser = await openEngine(engine);
      try {
        await browser.goto(PAGE);
        await browser.choose(filePath);
        const { result, growth } = await withPeak(browser.rootPid, () => browser.evaluate(upload, { road, url, token }));
        const rate = (megabytes / (result.ms / 1000)).toFixed(0);
        console.log(
          `${engine.padEnd(9)} ${road.padEnd(16)} status ${result.status}  ${(result.ms / 1000).toFixed(2)} s (${rate} MB/s)  progress reports ${String(result.reports).padStart(4)}  ` +
            `peak growth MB: page ${growth.page}, network ${growth.network}, rest ${growth.rest}`,
        );
      } catch (failure) {
        console.log(`${engine.padEnd(9)} ${road.padEnd(16)} failed: ${String(failure).split("\n")[0]}`);
      } finally {
        await browser.close();
      }
    }
  }
  console.log(`load average after ${loadavg().map((n) => n.toFixed(2)).join(" ")}`);
} finally {
  pageServer.close();
  await server.stop();
  await rm(dir, { recursive: true, force: true });
}
