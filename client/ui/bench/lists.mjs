// The sidebar and the note list at clinic scale in headless Chromium, mounted
// through the probe page: the sidebar with 5,000 dockets (patient-like names)
// and 300 tags beside 50 dockets; the note list with 2,000 notes in card view
// and in list view, with a pinned master and search excerpts with marks.
// Each is measured twice: as built (long columns windowed) and with windowing
// turned off (every entry drawn), the second from a probe page built with the
// threshold raised out of reach. Each runs in headless Chromium and in
// WebKitGTK (the engine of the desktop client, through WebKitWebDriver);
// `--engine chromium` or `--engine webkitgtk` runs one. Run through vite-node:
//   npx vite-node bench/lists.mjs [--engine chromium|webkitgtk] [--as-built] [--rounds N]
// (--as-built: only the build as shipped, not the one drawing every entry;
// --rounds: rounds of filter keys, 3 unless given: a loaded machine's p95 needs more).
// Each slow key is split into its script (React's render and commit, with
// the layout that reads of geometry force inside it), the layout left after
// it, and what comes later (observers, a second commit).
// The WebKitGTK road also prints the web process's processor time per filter
// key, a figure a loaded machine disturbs far less than the times.
// Prints figures only; never part of the tests.

import { readdirSync, readFileSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { launchChromium } from "../e2e/support/chromium.ts";
import { launchWebKitGtk, windowDrawingEnv } from "../e2e/support/webkitgtk.ts";
import { PROBE_PREFIX, startPageServer } from "../e2e/support/pageServer.ts";
import { buildProbePage } from "../e2e/support/probeBuild.ts";
import { addStyles, waitForProbe } from "./probePage.mjs";

// vite-node runs with NODE_ENV "development", which the probe build would
// inherit: React's development build is several times slower than the one shipped.
process.env.NODE_ENV = "production";

const NOTEBOOKS = 5_000;
const FEW_NOTEBOOKS = 50;
const TAGS = 300;
const NOTES = 2_000;
const SCROLL_MS = 3_000;
const SCROLL_STEP = 60;
const RUNS = 5;
// Each round types three words and takes them back (36 keys); `--rounds N` sets how many.
const roundsArgument = process.argv.indexOf("--rounds");
const FILTER_ROUNDS = roundsArgument > 0 ? Number(process.argv[roundsArgument + 1]) : 3;

/** Draws every entry: the windowing threshold raised out of reach. */
const noWindowing = {
  name: "velmora-bench-no-windowing",
  transform(code, id) {
    if (!id.endsWith("/workspace/WindowedList.tsx")) return null;
    const changed = code.replace("WINDOW_THRESHOLD = 150", "WINDOW_THRESHOLD = Infinity");
    if (changed === code) throw new Error("bench: the windowing threshold was not found");
    return changed;
  },
};

/** Runs inside the page: every measurement of one probe build. */
async function measure({ notebookCount, fewNotebooks, tags, notes, scrollMs, scrollStep, runs }) {
  const { mount, update, workspace } = window.probe;
  const { Sidebar, NoteList } = workspace;
  const surnames = ["SMITH", "JONES", "GARCIA", "NGUYEN", "MÜLLER", "O'BRIEN", "KOWALSKI", "TANAKA", "OKAFOR", "SILVA"];
  const given = ["John", "Ann", "Maria", "Li", "Omar", "Eva", "Tom", "Aiko", "Chidi", "Rosa"];
  const notebooks = (n) =>
    Array.from({ length: n }, (_, i) => ({
      id: i + 1,
      name: `${surnames[i % 10]}-${Math.floor(i / 100)}, ${given[(i * 7) % 10]} ${1950 + (i % 60)}`,
      note_count: (i * 13) % 40,
      master_note_id: null,
      owner_user_id: null,
      owner_display_name: null,
      patient_canonical_key: null,
      is_shared: false,
      created_at: "2025-01-01 08:00:00",
      my_permission: "owner",
    }));
  const tagLines = Array.from({ length: tags }, (_, i) => ({ id: i + 1, name: `tag-${i}`, note_count: i % 17 }));
  const noteList = (n) =>
    Array.from({ length: n }, (_, i) => ({
      id: `note-${i}`,
      title: i === 0 ? "SMITH, John — patient master" : `Visit ${i}: follow-up of the left knee after the fall`,
      snippet: i % 2 ? `…seen today for <b>knee</b> pain, <b>swelling</b> improving since the last visit with rest…` : "",
      updated_at: new Date(Date.UTC(2025, 0, 1) + i * 3_600_000).toISOString(),
      notebook_id: 1,
      notebook_name: "SMITH, John",
      thumbnail_rel_path: null,
      thumbnail_mime: null,
      reminder_at: null,
      is_template: i % 50 === 0,
    }));
  const noop = () => undefined;
  const asyncNoop = async () => undefined;
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

  /** Mount to the first frame after the commit, painted. */
  async function mountTime(component, props, selector) {
    mount(() => null, {});
    await frame();
    await nextTask();
    const start = performance.now();
    mount(component, props);
    while (!document.querySelector(selector)) {
      if (performance.now() - start > 10_000) throw new Error(`bench: ${selector} was not drawn`);
      await nextTask();
    }
    await frame();
    await nextTask();
    return performance.now() - start;
  }
  /** Script and layout of one synchronous change. */
  function changeTime(change) {
    const start = performance.now();
    change();
    void document.body.offsetHeight;
    return performance.now() - start;
  }
  async function scrollFrames(element) {
    element.scrollTop = 0;
    await frame();
    const stamps = [];
    const end = performance.now() + scrollMs;
    let direction = 1;
    while (performance.now() < end) {
      const max = element.scrollHeight - element.clientHeight;
      if (element.scrollTop + scrollStep > max) direction = -1;
      if (element.scrollTop - scrollStep < 0) direction = 1;
      element.scrollTop += direction * scrollStep;
      await frame();
      stamps.push(performance.now());
    }
    const gaps = stamps.slice(1).map((stamp, i) => stamp - stamps[i]).sort((a, b) => a - b);
    return { p95: gaps[Math.floor(gaps.length * 0.95)], worst: gaps[gaps.length - 1], frames: gaps.length };
  }
  const nodes = (selector) => document.querySelector(selector).querySelectorAll("*").length;

  const sidebarProps = (list) => ({
    notebooks: list,
    tags: tagLines,
    selection: { kind: "notebook", id: 3 },
    templateCount: 4,
    onSelect: noop,
    onCreateNotebook: asyncNoop,
    onDeleteNotebook: noop,
    onDeleteNotebooks: noop,
    onExportNotebook: noop,
    onRenameNotebook: async () => ({ kind: "unchanged" }),
    onLibraryChanged: asyncNoop,
  });
  const results = {};

  const few = [];
  const many = [];
  for (let run = 0; run < runs; run++) {
    few.push(await mountTime(Sidebar, sidebarProps(notebooks(fewNotebooks)), ".sidebar"));
    many.push(await mountTime(Sidebar, sidebarProps(notebooks(notebookCount)), ".sidebar"));
  }
  results.sidebarMountFew = median(few);
  results.sidebarMount = median(many);
  results.sidebarNodes = nodes(".sidebar");
  results.sidebarScroll = await scrollFrames(document.querySelector(".sidebar"));

  for (const viewMode of ["card", "list"]) {
    const list = noteList(notes);
    const props = {
      notes: list,
      selectedId: "note-5",
      onSelect: noop,
      title: "SMITH, John",
      showNotebookPill: true,
      viewMode,
      onChangeViewMode: noop,
      pinnedNoteId: "note-0",
      onDeleteNotes: noop,
      onSetTemplateMark: noop,
    };
    const mounts = [];
    for (let run = 0; run < runs; run++) mounts.push(await mountTime(NoteList, props, ".notelist"));
    const figures = { mount: median(mounts), nodes: nodes(".notelist") };
    const selections = [];
    for (let i = 0; i < 7; i++) {
      selections.push(changeTime(() => update({ ...props, selectedId: `note-${6 + i}` })));
      await frame();
    }
    figures.selection = median(selections);
    const reloads = [];
    for (let i = 0; i < 7; i++) {
      const fresh = list.map((note) => ({ ...note }));
      reloads.push(changeTime(() => update({ ...props, notes: fresh, selectedId: "note-12" })));
      await frame();
    }
    figures.reload = median(reloads);
    figures.scroll = await scrollFrames(document.querySelector(".notelist"));
    results[viewMode] = figures;
  }
  return results;
}

/** Runs inside the page: the sidebar with `notebookCount` dockets and `tags` tags, ready for the filter. */
async function mountForFilter({ notebookCount, tags }) {
  const { mount } = window.probe;
  const { Sidebar } = window.probe.workspace;
  const surnames = ["SMITH", "JONES", "GARCIA", "NGUYEN", "MÜLLER", "O'BRIEN", "KOWALSKI", "TANAKA", "OKAFOR", "SILVA"];
  const given = ["John", "Ann", "Maria", "Li", "Omar", "Eva", "Tom", "Aiko", "Chidi", "Rosa"];
  const notebooks = Array.from({ length: notebookCount }, (_, i) => ({
    id: i + 1,
    name: `${surnames[i % 10]}-${Math.floor(i / 100)}, ${given[(i * 7) % 10]} ${1950 + (i % 60)}`,
    note_count: (i * 13) % 40,
  }));
  const tagLines = Array.from({ length: tags }, (_, i) => ({ id: i + 1, name: `tag-${i}`, note_count: i % 17 }));
  const noop = () => undefined;
  const asyncNoop = async () => undefined;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  mount(Sidebar, {
    notebooks,
    tags: tagLines,
    selection: { kind: "notebook", id: 3 },
    templateCount: 4,
    onSelect: noop,
    onCreateNotebook: asyncNoop,
    onDeleteNotebook: noop,
    onDeleteNotebooks: noop,
    onExportNotebook: noop,
    onRenameNotebook: async () => ({ kind: "unchanged" }),
    onLibraryChanged: asyncNoop,
  });
  for (let i = 0; i < 10; i++) await frame();
  window.benchNames = notebooks.map((entry) => entry.name.toLowerCase());
}

/**
 * Runs inside the page: the filter typed into key by key. For each key: from
 * the key to its rows committed and laid out (every commit the key causes,
 * with the layout it needs, forced as it lands), and to the first frame after that.
 */
async function filterKeys({ rounds }) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const names = window.benchNames;
  const sidebar = document.querySelector(".sidebar");
  const filter = sidebar.querySelector(".sidebar-search input");
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  // Typed, then taken back letter by letter, then cleared: each step one key.
  const steps = [];
  for (const word of ["smith", "jones", "okafor-4"]) {
    for (let i = 1; i <= word.length; i++) steps.push(word.slice(0, i));
    for (let i = word.length - 1; i >= 0; i--) steps.push(word.slice(0, i));
  }
  const work = [];
  const painted = [];
  const slowest = [];
  let allFrames = 0;
  let previous = "";
  // Layout the script forces while it runs: the time spent inside reads of
  // geometry, which lay the page out first when it has changed.
  let reads = 0;
  let readMs = 0;
  for (const [owner, name] of [
    [Element.prototype, "getBoundingClientRect"],
    [HTMLElement.prototype, "offsetHeight"],
    [Element.prototype, "scrollTop"],
    [Element.prototype, "clientHeight"],
  ]) {
    const descriptor = Object.getOwnPropertyDescriptor(owner, name);
    const timed = (original) =>
      function (...args) {
        const at = performance.now();
        try {
          return original.apply(this, args);
        } finally {
          readMs += performance.now() - at;
          reads++;
        }
      };
    if (descriptor.value) Object.defineProperty(owner, name, { ...descriptor, value: timed(descriptor.value) });
    else Object.defineProperty(owner, name, { ...descriptor, get: timed(descriptor.get) });
  }
  for (let round = 0; round < rounds; round++) {
    for (const text of steps) {
      let done = -1;
      const observer = new MutationObserver(() => {
        void sidebar.offsetHeight;
        done = performance.now();
      });
      observer.observe(sidebar, { childList: true, subtree: true, characterData: true, attributes: true });
      reads = 0;
      readMs = 0;
      const start = performance.now();
      setValue.call(filter, text);
      filter.dispatchEvent(new Event("input", { bubbles: true }));
      // The key's own task: its script (React's render and commit), then
      // the layout it leaves; what comes later (observers, effects, a
      // second commit) is the rest of the work.
      const scripted = performance.now();
      const scriptReads = { count: reads, ms: readMs };
      void sidebar.offsetHeight;
      const laidOut = performance.now();
      // Done when every drawn row shows the docket the filter puts at its
      // place, then three frames in a row bring nothing new (bounded).
      const matches = [];
      names.forEach((name, index) => {
        if (name.includes(text)) matches.push(index);
      });
      const rowsRight = () => {
        const rows = sidebar.querySelectorAll(".notebook-item [title=\"Double-click to rename\"]");
        if (matches.length > 0 && rows.length === 0) return false;
        for (const [position, row] of rows.entries()) {
          // Windowed rows carry their place; a column drawn whole is in order.
          const index = Number(row.closest("[data-index]")?.getAttribute("data-index") ?? position);
          if (names[matches[index]] !== row.textContent.toLowerCase()) return false;
        }
        return true;
      };
      let seen = -2;
      let quiet = 0;
      let paintedAt = -1;
      let frames = 0;
      for (; quiet < 3 && frames < 600; frames++) {
        await frame();
        if (!rowsRight()) continue;
        if (paintedAt < 0 || done !== seen) paintedAt = performance.now();
        if (done === seen) quiet++;
        else {
          quiet = 0;
          seen = done;
        }
      }
      observer.disconnect();
      allFrames += frames;
      if (frames >= 600) return { failed: `the rows for "${text}" were not drawn within 600 frames` };
      work.push(Math.max(0, done - start));
      painted.push(Math.max(0, paintedAt - start));
      slowest.push({ text, from: previous, work: Math.max(0, done - start), script: scripted - start, scriptReads, layout: laidOut - scripted, later: Math.max(0, done - laidOut) });
      previous = text;
    }
  }
  const sorted = (values) => [...values].sort((a, b) => a - b);
  const at = (values, p) => sorted(values)[Math.min(values.length - 1, Math.floor(values.length * p))];
  slowest.sort((a, b) => b.work - a.work);
  return { slowest: slowest.slice(0, 5), keys: work.length, frames: allFrames, workMedian: at(work, 0.5), workP95: at(work, 0.95), paintedMedian: at(painted, 0.5), paintedP95: at(painted, 0.95) };
}

/** Runs inside the page: `count` frames with nothing to do, the floor under the keys' frames. */
async function idleFrames(count) {
  for (let i = 0; i < count; i++) await new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function report(label, r) {
  const ms = (value) => `${value.toFixed(1)} ms`;
  const scroll = (s) => `p95 frame ${ms(s.p95)} (target <= 20), worst ${ms(s.worst)} (target <= 50) over ${s.frames} frames`;
  console.log(`-- ${label}`);
  console.log(
    `sidebar, ${NOTEBOOKS} dockets + ${TAGS} tags: mount to first paint ${ms(r.sidebarMount)} (target <= 100); ` +
      `${FEW_NOTEBOOKS} dockets ${ms(r.sidebarMountFew)}, ratio ${(r.sidebarMount / r.sidebarMountFew).toFixed(2)}x (target <= 3x); ` +
      `${r.sidebarNodes} DOM nodes under .sidebar`,
  );
  const k = r.filterKeys;
  console.log(
    `sidebar filter, ${NOTEBOOKS} dockets + ${TAGS} tags, ${k.keys} keys: key to its rows committed and laid out median ${ms(k.workMedian)}, ` +
      `p95 ${ms(k.workP95)} (target <= 16: median ${k.workMedian <= 16 ? "met" : "MISSED"}, p95 ${k.workP95 <= 16 ? "met" : "MISSED"}); ` +
      `key to the next frame median ${ms(k.paintedMedian)}, p95 ${ms(k.paintedP95)}; slowest keys ${k.slowest
        .map((key) => `"${key.from}"→"${key.text}" ${ms(key.work)} (script ${ms(key.script)} of which ${key.scriptReads.count} geometry reads ${ms(key.scriptReads.ms)}, layout ${ms(key.layout)}, later ${ms(key.later)})`)
        .join(", ")}` +
      (k.cpuPerKey === undefined
        ? ""
        : `; the web processes' processor time per key ${ms(k.cpuPerKey)} above as many idle frames (those take ${ms(k.idleCpuPerKey)})`),
  );
  console.log(`sidebar scrolling: ${scroll(r.sidebarScroll)}`);
  for (const viewMode of ["card", "list"]) {
    const f = r[viewMode];
    console.log(
      `note list, ${NOTES} notes, ${viewMode} view: mount to first paint ${ms(f.mount)} (target <= 100); ${f.nodes} DOM nodes under .notelist; ` +
        `selection change ${ms(f.selection)}, reload of the same notes ${ms(f.reload)} (targets <= 16)`,
    );
    console.log(`note list ${viewMode} view scrolling: ${scroll(f.scroll)}`);
  }
}

const engineArgument = process.argv.indexOf("--engine");
const engines = engineArgument > 0 ? [process.argv[engineArgument + 1]] : ["chromium", "webkitgtk"];
const measureArguments = {
  notebookCount: NOTEBOOKS,
  fewNotebooks: FEW_NOTEBOOKS,
  tags: TAGS,
  notes: NOTES,
  scrollMs: SCROLL_MS,
  scrollStep: SCROLL_STEP,
  runs: RUNS,
};
// The interface's style sheet, and the columns at the workspace's sizes (sidebar 240px, list 320px, below a 44px top bar).
const styles = [
  ...(await Promise.all(["index.css", "workspace.css", "overlays.css"].map((sheet) => readFile(new URL(`../src/styles/${sheet}`, import.meta.url), "utf8")))),
  ".sidebar { width: 240px; height: 756px; } .notelist { width: 320px; height: 756px; }",
];
/**
 * Processor time (user and system, ms) of the WebKit web processes under
 * `root`: the page's script, style, layout and paint, whatever else loads the machine.
 */
function webProcessCpuMs(root) {
  const parent = new Map();
  const cpu = new Map();
  const tick = 1000 / 100; // USER_HZ on Linux
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue;
    }
    const command = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    parent.set(Number(name), Number(fields[1]));
    if (command.startsWith("WebKitWebProces")) cpu.set(Number(name), (Number(fields[11]) + Number(fields[12])) * tick);
  }
  let total = 0;
  for (const [pid, ms] of cpu) {
    for (let at = pid, hops = 0; at > 1 && hops < 64; at = parent.get(at) ?? 0, hops++) {
      if (at === root) {
        total += ms;
        break;
      }
    }
  }
  return total;
}

/** One engine's page: goto, then run a function in it. */
async function openEngine(engine) {
  if (engine === "webkitgtk") {
    const page = await launchWebKitGtk(1280, 800, windowDrawingEnv());
    return {
      goto: (url) => page.goto(url),
      evaluate: (fn, arg) => page.evaluate(fn, arg),
      cpuMs: () => webProcessCpuMs(page.rootPid),
      close: () => page.close(),
    };
  }
  if (engine !== "chromium") throw new Error(`bench: unknown engine ${engine}`);
  const browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  return {
    goto: (url) => page.goto(url).then(() => undefined),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    cpuMs: () => null,
    close: () => browser.close(),
  };
}

const loadNow = () => loadavg().map((value) => value.toFixed(2)).join(" ");
console.log(`load average (1, 5, 15 min) before: ${loadNow()}`);
const scratch = await mkdtemp(join(tmpdir(), "velmora-bench-lists-"));
try {
  const builds = [];
  const kinds = [
    ["as built (long columns windowed)", []],
    ["windowing off (every entry drawn)", [noWindowing]],
  ];
  for (const [label, plugins] of process.argv.includes("--as-built") ? kinds.slice(0, 1) : kinds) {
    const probeDir = join(scratch, plugins.length === 0 ? "probe" : "probe-plain");
    await buildProbePage(probeDir, plugins);
    builds.push({ label, probeDir });
  }
  for (const engine of engines) {
    for (const { label, probeDir } of builds) {
      const pages = await startPageServer(probeDir, probeDir);
      const page = await openEngine(engine);
      try {
        await page.goto(`${pages.origin}${PROBE_PREFIX}`);
        await page.evaluate(waitForProbe, null);
        await page.evaluate(addStyles, styles);
        const results = await page.evaluate(measure, measureArguments);
        await page.evaluate(mountForFilter, { notebookCount: NOTEBOOKS, tags: TAGS });
        const cpuBefore = page.cpuMs();
        results.filterKeys = await page.evaluate(filterKeys, { rounds: FILTER_ROUNDS });
        if (results.filterKeys.failed) throw new Error(`bench: ${results.filterKeys.failed}`);
        if (cpuBefore !== null) {
          // The engine spends processor time on every frame, key or not
          // (compositing on a software renderer under Xvfb): the same number
          // of idle frames is taken off.
          const keysCpu = page.cpuMs() - cpuBefore;
          const idleBefore = page.cpuMs();
          await page.evaluate(idleFrames, results.filterKeys.frames);
          const idleCpu = page.cpuMs() - idleBefore;
          results.filterKeys.cpuPerKey = (keysCpu - idleCpu) / results.filterKeys.keys;
          results.filterKeys.idleCpuPerKey = idleCpu / results.filterKeys.keys;
        }
        report(`${engine}: ${label}`, results);
      } finally {
        await page.close();
        await pages.close();
      }
    }
  }
  console.log(`load average (1, 5, 15 min) after: ${loadNow()}`);
} finally {
  await rm(scratch, { recursive: true, force: true });
}
