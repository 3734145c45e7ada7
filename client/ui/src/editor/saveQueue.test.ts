import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AUTOSAVE_DELAY_MS, SaveQueue, windowTimer, type SaveSnapshot, type SaveStatus } from "./saveQueue";

/** A queue over a fake note: `state` is what the editor holds; saves settle when the test says. */
function harness() {
  const state = { noteId: "a", title: "T", body_md: "", tags: [] as string[] };
  const saves: { snapshot: SaveSnapshot; settle: (ok: boolean) => void }[] = [];
  const statuses: SaveStatus[] = [];
  const queue = new SaveQueue({
    timer: windowTimer,
    snapshot: () => ({ ...state }),
    save: (snapshot) =>
      new Promise<void>((resolve, reject) => saves.push({ snapshot, settle: (ok) => (ok ? resolve() : reject(new Error("refused"))) })),
    onStatus: (status) => statuses.push(status),
  });
  const edit = (body: string) => {
    state.body_md = body;
    queue.change();
  };
  /** Settles save n and lets its follow-up start. */
  const settle = async (index: number, ok = true) => {
    saves[index]!.settle(ok);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { state, saves, statuses, queue, edit, settle, sent: () => saves.map(({ snapshot }) => `${snapshot.noteId}:${snapshot.body_md}`) };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("SaveQueue", () => {
  it("saves three quick changes once, 500 ms after the last", async () => {
    const { edit, sent } = harness();
    edit("a");
    await vi.advanceTimersByTimeAsync(200);
    edit("ab");
    await vi.advanceTimersByTimeAsync(200);
    edit("abc");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()).toEqual(["a:abc"]);
  });

  it.each([
    { name: "one change during a save", during: ["x1"], expected: ["a:x0", "a:x1"] },
    { name: "two changes during a save", during: ["x1", "x2"], expected: ["a:x0", "a:x2"] },
  ])("runs exactly one more save after the running one, with the latest state: $name", async ({ during, expected }) => {
    const { edit, queue, sent, settle } = harness();
    edit("x0");
    queue.saveNow();
    for (const body of during) {
      edit(body);
      await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    }
    queue.blur();
    expect(sent()).toEqual(["a:x0"]);
    await settle(0);
    expect(sent()).toEqual(expected);
    expect(queue.dirty).toBe(true);
    await settle(1);
    expect(queue.dirty).toBe(false);
  });

  it("keeps dirty and unsaved after a failure, and the next change tries again", async () => {
    const { edit, queue, sent, settle } = harness();
    edit("x");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await settle(0, false);
    expect(queue.dirty).toBe(true);
    expect(queue.status).toEqual({ saving: false, unsaved: true, justSaved: false });
    edit("xy");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(sent()).toEqual(["a:x", "a:xy"]);
  });

  it("shows saving, then saved for 1.5 s, and saving wins over unsaved", async () => {
    const { edit, queue, settle, statuses } = harness();
    edit("x");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(queue.status).toEqual({ saving: true, unsaved: true, justSaved: false });
    await settle(0);
    expect(queue.status).toEqual({ saving: false, unsaved: false, justSaved: true });
    await vi.advanceTimersByTimeAsync(1_499);
    expect(queue.status.justSaved).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(statuses.at(-1)).toEqual({ saving: false, unsaved: false, justSaved: false });
  });

  it("starts a pending save at once when the note is left, with the old id and body", async () => {
    const { edit, queue, state, sent, settle } = harness();
    edit("old words");
    queue.flush();
    state.noteId = "b";
    state.body_md = "other note";
    queue.takenIn(false);
    expect(sent()).toEqual(["a:old words"]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(sent()).toEqual(["a:old words"]);
    await settle(0);
    expect(queue.status).toEqual({ saving: false, unsaved: false, justSaved: false });
  });

  it("saves a note left while its earlier save runs after that save, and the new note's own edits after it", async () => {
    const { edit, queue, state, sent, settle } = harness();
    edit("first");
    queue.saveNow();
    edit("second");
    queue.flush();
    state.noteId = "b";
    queue.takenIn(false);
    edit("b's edit");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await settle(0);
    expect(sent()).toEqual(["a:first", "a:second"]);
    expect(queue.dirty).toBe(true);
    await settle(1);
    expect(sent()).toEqual(["a:first", "a:second", "b:b's edit"]);
  });

  it("leaves nothing to save when the running save already carries every edit", async () => {
    const { edit, queue, sent } = harness();
    edit("x");
    queue.blur();
    queue.flush();
    expect(sent()).toEqual(["a:x"]);
  });

  it("suspended by a conflict: cancels the scheduled save and saves nothing until the choice", async () => {
    const { edit, queue, sent } = harness();
    edit("mine");
    queue.suspend();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    edit("more");
    queue.blur();
    queue.flush();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(sent()).toEqual([]);
    queue.resume();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(sent()).toEqual(["a:more"]);
  });

  it("after reloading their version: no edits, nothing saved", async () => {
    const { edit, queue, sent } = harness();
    edit("mine");
    queue.suspend();
    queue.discardEdits();
    queue.resume();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(sent()).toEqual([]);
    expect(queue.status.unsaved).toBe(false);
  });
});
