import { act, fireEvent, screen, within } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { RealtimeContext, type NoteUpdatedListener, type NoteUpdatedNotice, type RealtimeHub } from "../shared/realtimeContext";
import type { NoteDetail } from "../services/api";
import * as conversion from "../services/conversion/markdownToHtml";
import { render } from "@testing-library/react";

import { ServicesProvider } from "../shared/services";
import { servicesForTest } from "../testSupport/services";
import { noteDetail as baseDetail, noteSummary } from "../testSupport/workspace";
import { linkCandidates, PICKER_LIMIT } from "./NoteLinkPicker";
import { NoteEditor, type NoteEditorProps } from "./NoteEditor";
import { AUTOSAVE_DELAY_MS } from "./saveQueue";

/** The open note: a one-line body. */
const noteDetail = (overrides: Partial<NoteDetail> = {}) => baseDetail({ body_md: "First line", ...overrides });

/** A hub whose note notices the test sends. */
function fakeHub() {
  const listeners = new Map<string, NoteUpdatedListener>();
  const hub = {
    subscribeNoteUpdated: (noteId: string, listener: NoteUpdatedListener) => {
      listeners.set(noteId, listener);
      return () => listeners.delete(noteId);
    },
    subscribeAnyNoteUpdated: () => () => undefined,
  } as unknown as RealtimeHub;
  const notify = (notice: Partial<NoteUpdatedNotice>) =>
    act(() =>
      listeners.get(notice.note_id ?? "n-1")?.({
        note_id: "n-1",
        by_user_id: "u-2",
        by_display_name: "Nora Nurse",
        updated_at: new Date().toISOString(),
        title: "Visit",
        ...notice,
      }),
    );
  return { hub, notify };
}

function setup(props: Partial<NoteEditorProps> = {}, answers: Parameters<typeof servicesForTest>[0] = {}) {
  const { services, api, calls } = servicesForTest(answers);
  const { hub, notify } = fakeHub();
  const onSave = vi.fn(async () => undefined);
  const onRefreshRequested = vi.fn(async () => undefined);
  const onTemplateFlagChanged = vi.fn();
  const base: NoteEditorProps = {
    note: noteDetail(),
    notes: [],
    vaultPath: "http://clinic.test:8443",
    currentUserId: "u-1",
    onSave,
    onDelete: vi.fn(),
    onExport: vi.fn(),
    onAttachmentOpen: vi.fn(),
    onTemplateFlagChanged,
    onRefreshRequested,
    ...props,
  };
  const wrap = (element: ReactElement) => (
    <ServicesProvider services={services}>
      <RealtimeContext.Provider value={hub}>{element}</RealtimeContext.Provider>
    </ServicesProvider>
  );
  const view = render(wrap(<NoteEditor {...base} />));
  const rerender = (next: Partial<NoteEditorProps>) => view.rerender(wrap(<NoteEditor {...base} {...next} />));
  const body = () => document.querySelector(".editor-body .ProseMirror") as HTMLElement;
  return { ...view, api, calls, notify, onSave, onRefreshRequested, onTemplateFlagChanged, rerender, body, base };
}

/** Types into the document as the toolkit sees input: a transaction that changes it. */
function typeInDocument(text: string) {
  const dom = document.querySelector(".editor-body .ProseMirror") as HTMLElement & { editor?: { commands: { insertContent(t: string): boolean } } };
  act(() => void dom.editor!.commands.insertContent(text));
}

// jsdom lays nothing out; the editor measures the cursor when it scrolls to it.
Range.prototype.getClientRects ??= () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect(0, 0, 0, 0);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

const settle = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("loading and taking in", () => {
  it("opening a note changes nothing: no save, no unsaved mark", async () => {
    const { onSave } = setup();
    await settle(AUTOSAVE_DELAY_MS * 3);
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByText(/^Updated /).textContent).not.toMatch(/•/);
  });

  it("a new version of the same note replaces the document only when its body differs", async () => {
    const { rerender, body, onSave, base } = setup();
    rerender({ note: { ...base.note, updated_at: "2025-03-03T09:00:00Z", body_md: "Their line" } });
    await settle(0);
    expect(body().textContent).toBe("Their line");
    await settle(AUTOSAVE_DELAY_MS * 2);
    expect(onSave).not.toHaveBeenCalled();
  });

  it("keeps the document and logs when the replacement fails", async () => {
    const errors = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { rerender, body, base } = setup();
    vi.spyOn(conversion, "markdownToHtml").mockImplementation(() => {
      throw new Error("broken body");
    });
    rerender({ note: { ...base.note, updated_at: "2025-03-03T09:00:00Z", body_md: "Their secret line" } });
    await settle(0);
    expect(body().textContent).toBe("First line");
    const lines = errors.mock.calls.map((call) => call.join(" "));
    expect(lines.some((line) => line.includes("editor.setContent skipped:") && line.includes("n-1"))).toBe(true);
    expect(lines.some((line) => line.includes("secret"))).toBe(false);
  });

  it("with edits, a new version of the same note leaves the user's text", async () => {
    const { rerender, body, base } = setup();
    typeInDocument("Mine ");
    rerender({ note: { ...base.note, updated_at: "2025-03-03T09:00:00Z", body_md: "Theirs" } });
    await settle(0);
    expect(body().textContent).toContain("Mine");
  });
});

describe("saving", () => {
  it("saves the title as typed with the note's id, once after the debounce, then shows saved", async () => {
    const { onSave } = setup();
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "  New title " } });
    expect(screen.getByText(/^Updated /).textContent).toMatch(/ • unsaved$/);
    await settle(AUTOSAVE_DELAY_MS);
    expect(onSave).toHaveBeenCalledExactlyOnceWith("n-1", { title: "  New title ", body_md: "First line", tags: [] });
    expect(screen.getByText(/^Updated /).textContent).toMatch(/ • saved ✓$/);
  });

  it("switching notes saves the old note's pending edit at once under its own id", async () => {
    const { rerender, onSave } = setup();
    typeInDocument("Draft ");
    rerender({ note: noteDetail({ id: "n-2", title: "Other", body_md: "Other body" }) });
    await settle(0);
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0]).toEqual(["n-1", { title: "Visit", body_md: "Draft First line", tags: [] }]);
    await settle(AUTOSAVE_DELAY_MS * 2);
    expect(onSave).toHaveBeenCalledTimes(1);
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("Other");
  });
});

describe("tags", () => {
  it.each([
    { name: "letter case makes another tag", typed: ["Urgent", "urgent"], chips: ["#Urgent", "#urgent"] },
    { name: "the same tag twice gives one chip", typed: ["Urgent", " Urgent "], chips: ["#Urgent"] },
    { name: "blanks add nothing", typed: ["  "], chips: [] },
  ])("$name", async ({ typed, chips }) => {
    setup();
    const input = screen.getByPlaceholderText("+ tag");
    for (const text of typed) {
      fireEvent.change(input, { target: { value: text } });
      fireEvent.keyDown(input, { key: "Enter" });
    }
    expect([...document.querySelectorAll(".tag-chip")].map((chip) => chip.firstChild?.textContent + (chip.childNodes[1]?.textContent ?? ""))).toEqual(chips);
    expect((input as HTMLInputElement).value).toBe("");
  });
});

describe("the note-link picker", () => {
  const many = Array.from({ length: 30 }, (_, index) => noteSummary({ id: `m-${index}`, title: `Match ${index}`, notebook_name: "Ward" }));

  it.each([
    { name: "never offers the open note", notes: [noteSummary({ id: "n-1" }), noteSummary({ id: "n-2" })], filter: "", ids: ["n-2"] },
    {
      name: "filters on title or docket, in any case",
      notes: [noteSummary({ id: "a", title: "Beta plan" }), noteSummary({ id: "b", notebook_name: "BETA ward" }), noteSummary({ id: "c" })],
      filter: " bet ",
      ids: ["a", "b"],
    },
    { name: "shows the first twelve of thirty matches", notes: many, filter: "match", ids: many.slice(0, PICKER_LIMIT).map((note) => note.id) },
  ])("$name", ({ notes, filter, ids }) => {
    expect(linkCandidates(notes, "n-1", filter).map((note) => note.id)).toEqual(ids);
  });

  it("inserts the chosen note as a note link followed by a blank", async () => {
    const { body } = setup({ notes: [noteSummary({ id: "beef-0001", title: "Beta" })] });
    fireEvent.click(screen.getByTitle("Link to another note"));
    const picker = screen.getByRole("dialog", { name: "Link to another note" });
    fireEvent.click(within(picker).getByText("Beta"));
    expect(screen.queryByRole("dialog", { name: "Link to another note" })).toBeNull();
    const link = body().querySelector('a.note-link[data-note-id="beef-0001"][href="#"]');
    expect(link?.textContent).toBe("Beta");
    expect(link?.nextSibling?.textContent?.startsWith(" ")).toBe(true);
  });
});

describe("the template button", () => {
  it.each([
    { name: "flips at once and tells the main view", fails: false, after: "★ Template" },
    { name: "flips back when the server refuses", fails: true, after: "☆ Use as template" },
  ])("$name", async ({ fails, after }) => {
    let release!: () => void;
    const { onTemplateFlagChanged, calls } = setup(
      {},
      {
        updateNote: () =>
          new Promise((resolve, reject) => {
            release = () => (fails ? reject(new Error("refused")) : resolve({}));
          }),
      },
    );
    fireEvent.click(screen.getByText("☆ Use as template"));
    expect(screen.getByText("★ Template").getAttribute("title")).toBe("This note is a template — click to unmark");
    expect(calls.map((call) => [call.entry, call.args])).toEqual([["updateNote", ["n-1", { is_template: true }]]]);
    await act(async () => release());
    expect(screen.getByText(after)).toBeTruthy();
    expect(onTemplateFlagChanged).toHaveBeenCalledTimes(fails ? 0 : 1);
  });
});

describe("other users' changes", () => {
  it("ignores the user's own notice and reloads silently without edits", async () => {
    const { notify, onRefreshRequested } = setup();
    notify({ by_user_id: "u-1" });
    expect(onRefreshRequested).not.toHaveBeenCalled();
    notify({});
    expect(onRefreshRequested).toHaveBeenCalledExactlyOnceWith("n-1");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("with edits shows the banner and saves nothing until the user chooses", async () => {
    const { notify, onSave, onRefreshRequested } = setup();
    typeInDocument("Mine ");
    notify({});
    const banner = screen.getByRole("alert");
    expect(banner.querySelector("strong")?.textContent).toBe("Nora Nurse");
    expect(banner.textContent).toMatch(/^Nora Nurse updated this note just now\. Saving now will overwrite their changes\.Keep editing/);
    typeInDocument("more ");
    await settle(AUTOSAVE_DELAY_MS * 3);
    expect(onSave).not.toHaveBeenCalled();
    expect(onRefreshRequested).not.toHaveBeenCalled();

    fireEvent.click(within(banner).getByText("Keep editing"));
    expect(screen.queryByRole("alert")).toBeNull();
    await settle(AUTOSAVE_DELAY_MS);
    expect(onSave).toHaveBeenCalledTimes(1);
  });

  it("'Reload their version' drops the edits and waits for the reload", async () => {
    const { notify, onSave, onRefreshRequested } = setup();
    typeInDocument("Mine ");
    notify({});
    await act(async () => fireEvent.click(screen.getByText("Reload their version")));
    expect(onRefreshRequested).toHaveBeenCalledExactlyOnceWith("n-1");
    expect(screen.queryByRole("alert")).toBeNull();
    await settle(AUTOSAVE_DELAY_MS * 2);
    expect(onSave).not.toHaveBeenCalled();
  });
});

describe("the toolbar", () => {
  const buttonTitles = () => [...document.querySelectorAll(".editor-toolbar button")].map((button) => button.getAttribute("title") ?? button.textContent);

  it("offers the table's own buttons only inside a table, where ⊞ deletes it", async () => {
    setup({ note: noteDetail({ body_md: "Before" }) });
    expect(buttonTitles()).toContain("Insert table");
    expect(buttonTitles()).not.toContain("Cell color");
    act(() => fireEvent.click(screen.getByTitle("Insert table")));
    expect(document.querySelectorAll(".ProseMirror table tr")).toHaveLength(3);
    expect(document.querySelectorAll(".ProseMirror table th")).toHaveLength(3);
    expect(buttonTitles()).toEqual(expect.arrayContaining(["Delete this table", "Cell color", "Insert column before", "Delete the entire table"]));
    expect(buttonTitles()).not.toContain("Insert table");
  });

  it("marks the current alignment", async () => {
    setup({ note: noteDetail({ body_md: '<p style="text-align: center">Centred</p>' }) });
    await settle(16);
    const active = () => [...document.querySelectorAll(".editor-toolbar button.is-active")].map((button) => button.textContent);
    expect(active()).toEqual(["↔"]);
    act(() => fireEvent.click(screen.getByTitle("Align right")));
    expect(active()).toEqual(["⇥"]);
  });
});
