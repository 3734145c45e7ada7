import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { RealtimeContext, type NoteUpdatedListener, type NoteUpdatedNotice, type RealtimeHub } from "../shared/realtimeContext";
import type { NoteDetail } from "../services/api";
import * as conversion from "../services/conversion/markdownToHtml";
import { render } from "@testing-library/react";

import { ServicesProvider } from "../shared/services";
import { servicesForTest } from "../testSupport/services";
import { noteDetail as baseDetail, noteSummary, workspacePortsOn } from "../testSupport/workspace";
import { linkCandidates, PICKER_LIMIT } from "./NoteLinkPicker";
import { NoteEditor, type NoteEditorProps } from "./NoteEditor";
import type { EditorCommands } from "./editorCommands";
import type { SaveRequest } from "./useNoteSave";
import { editorCommands } from "../workspace/flows/editorFlows";
import { AUTOSAVE_DELAY_MS } from "./saveQueue";
import { runLeaveGuards } from "./leaveGuard";
import { ApiRequestError } from "../services/rest/ApiRequestError";
import type { Attachment } from "../services/rest/wire";
import { MAX_ATTACHMENT_BYTES, NoteChanged, type CurrentNote } from "../services/api";
import { deferred } from "../testSupport/fakeRestApi";
import { makeAttachment } from "../testSupport/records";

/** The version the fake server answers each save with. */
const SAVED = { updated_at: "2025-03-02T09:05:00Z" };

/** The open note: a one-line body. */
const noteDetail = (overrides: Partial<NoteDetail> = {}) => baseDetail({ body_md: "First line", ...overrides });

/** A hub whose note notices the test sends. */
function fakeHub() {
  const listeners = new Map<string, NoteUpdatedListener>();
  const hub = {
    status: "open",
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

/**
 * What a test may set: the editor's props, the main view's save and
 * conflicting copy by themselves, and any other of its commands. The rest of
 * the commands are the workspace's own flows over the test's facade.
 */
type SetupProps = Partial<Omit<NoteEditorProps, "commands">> & {
  onSave?: EditorCommands["saveNote"];
  onConflictingCopy?: EditorCommands["saveConflictingCopy"];
  commands?: Partial<EditorCommands>;
};

function setup({ onSave: save, onConflictingCopy: copy, commands, ...props }: SetupProps = {}, answers: Parameters<typeof servicesForTest>[0] = {}) {
  const onSave = vi.fn(save ?? (async () => SAVED));
  const onConflictingCopy = vi.fn(copy ?? (async () => undefined));
  const facade = servicesForTest(answers);
  const { services, api, calls } = facade;
  const { hub, notify } = fakeHub();
  const onRefreshRequested = vi.fn(async () => undefined);
  const setTemplateMark = vi.fn();
  const base: NoteEditorProps = {
    note: noteDetail(),
    notes: [],
    serverUrl: "http://clinic.test:8443",
    currentUserId: "u-1",
    commands: {
      ...editorCommands(workspacePortsOn(facade).ports),
      saveNote: onSave,
      saveConflictingCopy: onConflictingCopy,
      deleteNote: vi.fn(),
      setTemplateMark,
      ...commands,
    },
    onExport: vi.fn(),
    onAttachmentOpen: vi.fn(),
    onOpenNote: vi.fn(),
    onRefreshRequested,
    ...props,
  };
  let shownHub = hub;
  const wrap = (element: ReactElement) => (
    <ServicesProvider services={services}>
      <RealtimeContext.Provider value={shownHub}>{element}</RealtimeContext.Provider>
    </ServicesProvider>
  );
  const view = render(wrap(<NoteEditor {...base} />));
  let shownProps: Partial<NoteEditorProps> = {};
  const rerender = (next: Partial<NoteEditorProps>) => {
    shownProps = next;
    view.rerender(wrap(<NoteEditor {...base} {...next} />));
  };
  /** The realtime connection's state as the editor sees it. */
  const setHubStatus = (status: string) => {
    shownHub = { ...hub, status } as RealtimeHub;
    view.rerender(wrap(<NoteEditor {...base} {...shownProps} />));
  };
  const body = () => document.querySelector(".editor-body .ProseMirror") as HTMLElement;
  return { ...view, api, calls, notify, onSave, onRefreshRequested, onConflictingCopy, setTemplateMark, rerender, setHubStatus, body, base };
}

/** The main view's callbacks, none of which the test follows. */
function editorCallbacks(): Omit<NoteEditorProps, "note"> {
  return {
    notes: [],
    serverUrl: "http://clinic.test:8443",
    currentUserId: "u-1",
    commands: {
      saveNote: vi.fn(async () => SAVED),
      saveConflictingCopy: vi.fn(async () => undefined),
      deleteNote: vi.fn(),
      setTemplateMark: vi.fn(),
      syncNoteLinks: vi.fn(async () => undefined),
      addReminder: vi.fn(async () => undefined),
      dismissReminder: vi.fn(async () => undefined),
      addAttachment: vi.fn(async () => Promise.reject(new Error("no uploads here"))),
    },
    onExport: vi.fn(),
    onAttachmentOpen: vi.fn(),
    onOpenNote: vi.fn(),
    onRefreshRequested: vi.fn(async () => undefined),
  };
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

  // The note's last block, by kind: each reads back to the stored text, so leaving saves nothing.
  const endings: Record<string, string> = {
    "a list": "Intro\n\n- alpha\n- beta",
    "a heading": "Intro\n\n## Plan",
    "a table": "| a | b |\n| --- | --- |\n| 1 | 2 |",
    "an editor table": '<table><colgroup><col></colgroup><tbody><tr><td><p>x</p></td></tr></tbody></table>',
    "a checklist": "- [ ] call lab\n- [x] book scan",
    "a code block": "```\nx = 1\n```",
    "an image": "![scan](att://12)",
    "a quote": "> said so",
  };
  it.each(Object.entries(endings))("opening and leaving a note ending in %s sends nothing", async (_kind, body) => {
    const { onSave, rerender } = setup({ note: noteDetail({ body_md: body }) });
    await settle(AUTOSAVE_DELAY_MS * 3);
    act(() => (document.querySelector(".editor-body .ProseMirror") as HTMLElement).dispatchEvent(new FocusEvent("blur")));
    rerender({ note: noteDetail({ id: "n-2", title: "Other", body_md: "Other body" }) });
    await settle(AUTOSAVE_DELAY_MS * 3);
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByText(/^Updated /).textContent).not.toMatch(/•/);
  });

  it("an edit undone before the save sends nothing and leaves nothing unsaved", async () => {
    const { onSave } = setup();
    typeInDocument("x");
    const dom = document.querySelector(".editor-body .ProseMirror") as HTMLElement & { editor?: { commands: { undo(): boolean } } };
    act(() => void dom.editor!.commands.undo());
    await settle(AUTOSAVE_DELAY_MS * 2);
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
    for (const read of ["markdownToHtml", "markdownToSourcedHtml"] as const) {
      vi.spyOn(conversion, read).mockImplementation(() => {
        throw new Error("broken body");
      });
    }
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

  it("draws nothing of another note until its document is built: never its docket over the last note's title or body", async () => {
    // The main view hands the next note in from a fetch's answer: React renders it as a normal
    // update, outside act, and the page may paint between that render and the effects after it.
    vi.useRealTimers();
    const first = { crumb: "Docket A", title: "First visit", body: "First body" };
    const second = { crumb: "Docket B", title: "Second visit", body: "Second body" };
    const nothing = { crumb: null, title: null, body: null };
    const { services } = servicesForTest({});
    const { hub } = fakeHub();
    let open!: (note: NoteDetail) => void;
    function MainViewStandIn() {
      const [note, setNote] = useState(noteDetail({ title: first.title, notebook_name: first.crumb, body_md: first.body }));
      open = setNote;
      return <NoteEditor {...editorCallbacks()} note={note} />;
    }
    render(
      <ServicesProvider services={services}>
        <RealtimeContext.Provider value={hub}>
          <MainViewStandIn />
        </RealtimeContext.Provider>
      </ServicesProvider>,
    );
    const shown = () => ({
      crumb: document.querySelector(".editor-header .crumb")?.textContent ?? null,
      title: document.querySelector<HTMLInputElement>(".editor-header .title-input")?.value ?? null,
      body: document.querySelector(".editor-body .ProseMirror")?.textContent ?? null,
    });
    // What the pane holds each time the page could paint: after each task, when its mutations are delivered.
    const seen: Array<ReturnType<typeof shown>> = [];
    const observer = new MutationObserver(() => seen.push(shown()));
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    // A busy page, as opening a long note makes it: every step outlasts React's slice, so it
    // yields to the page (and its paint) between the render and the effects that follow it.
    let clock = performance.now();
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 10));
    open(noteDetail({ id: "n-2", title: second.title, notebook_name: second.crumb, body_md: second.body }));
    await waitFor(() => expect(shown().body).toBe(second.body), { timeout: 5_000 });
    observer.disconnect();
    vi.mocked(performance.now).mockRestore();
    expect(shown()).toEqual(second);
    for (const state of seen) expect([first, second, nothing]).toContainEqual(state);
  });

  it("opens another note at its top where the editor keeps the scroll anchored itself (WebKitGTK)", async () => {
    // An engine without `overflow-anchor`, blocks 40 px tall one under the other, the pane's top at 0:
    // the editor notes the block at the pane's top before a change and scrolls to keep it in place.
    const BLOCK_PX = 40;
    vi.spyOn(CSSStyleDeclaration.prototype, "overflowAnchor", "get").mockReturnValue(undefined as unknown as string);
    const topBlock = (element: Element) => {
      const root = element.closest(".ProseMirror");
      let block: Element = element;
      while (root && block.parentElement !== root && block.parentElement) block = block.parentElement;
      return root && block !== root ? { root, index: [...root.children].indexOf(block) } : null;
    };
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      if (this.classList.contains("ProseMirror")) return new DOMRect(0, 0, 700, 2_000);
      const at = topBlock(this);
      return new DOMRect(0, at ? at.index * BLOCK_PX : 0, 700, BLOCK_PX);
    });
    document.elementFromPoint = (_x: number, y: number) =>
      document.querySelector(".editor-body .ProseMirror")?.children[Math.floor(y / BLOCK_PX)] ?? null;
    try {
      const { rerender, unmount } = setup();
      rerender({ note: noteDetail({ id: "n-2", title: "Long record", body_md: "## Visit 0\n\nSeen for follow-up.\n\nPain eased." }) });
      await settle(0);
      expect(document.querySelector(".editor-body .ProseMirror h2")?.textContent).toBe("Visit 0");
      expect(document.querySelector(".editor-body")!.scrollTop).toBe(0);
      unmount();
    } finally {
      delete (document as { elementFromPoint?: unknown }).elementFromPoint;
    }
  });
});

describe("saving", () => {
  it("saves the title as typed with the note's id, once after the debounce, then shows saved", async () => {
    const { onSave } = setup();
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "  New title " } });
    expect(screen.getByText(/^Updated /).textContent).toMatch(/ • unsaved$/);
    await settle(AUTOSAVE_DELAY_MS);
    expect(onSave).toHaveBeenCalledExactlyOnceWith("n-1", { title: "  New title ", body_md: "First line", tags: [], base_updated_at: "2025-03-02T09:00:00Z" });
    expect(screen.getByText(/^Updated /).textContent).toMatch(/ • saved ✓$/);
  });

  it("switching notes saves the old note's pending edit at once under its own id", async () => {
    const { rerender, onSave } = setup();
    typeInDocument("Draft ");
    rerender({ note: noteDetail({ id: "n-2", title: "Other", body_md: "Other body" }) });
    await settle(0);
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0]).toEqual(["n-1", { title: "Visit", body_md: "Draft First line", tags: [], base_updated_at: "2025-03-02T09:00:00Z" }]);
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

describe("a note link clicked in the body", () => {
  it("asks the main view to open the linked note, whichever note the pane shows by then", async () => {
    const onOpenNote = vi.fn();
    const link = (id: string) => `see <a class="note-link" data-note-id="${id}" href="#">it</a>`;
    const { body, rerender } = setup({ onOpenNote, note: noteDetail({ body_md: link("beef-0001") }) });
    fireEvent.click(body().querySelector("a.note-link")!);
    const later = vi.fn();
    rerender({ onOpenNote: later, note: noteDetail({ id: "n-2", body_md: link("beef-0002") }) });
    await settle(0);
    fireEvent.click(body().querySelector("a.note-link")!);
    expect(onOpenNote.mock.calls).toEqual([["beef-0001"]]);
    expect(later.mock.calls).toEqual([["beef-0002"]]);
  });
});

describe("attaching files", () => {
  /** Files as the file chooser hands them over; `size` stands in for a file too large to make. */
  function choose(...files: File[]) {
    const input = document.querySelector('.editor input[type="file"]') as HTMLInputElement;
    Object.defineProperty(input, "files", { value: files, configurable: true });
    fireEvent.change(input);
  }
  const fileOf = (name: string, type: string, size?: number) => {
    const file = new File(["x"], name, { type });
    if (size !== undefined) Object.defineProperty(file, "size", { value: size });
    return file;
  };

  it("shows how far the file has gone, then puts it in the note and says no more", async () => {
    const reply = deferred<Attachment>();
    let report: ((sent: number, total: number) => void) | undefined;
    const { body, calls } = setup(
      {},
      {
        uploadAttachment: (_id, _blob, _name, onProgress) => {
          report = onProgress;
          return reply.promise;
        },
      },
    );
    choose(fileOf("dot.png", "image/png"));
    await settle(0);
    expect(screen.getByRole("status").textContent).toBe("Attaching “dot.png”… 0%");
    act(() => report!(5, 10));
    expect(screen.getByRole("status").textContent).toBe("Attaching “dot.png”… 50%");
    await act(async () => reply.resolve(makeAttachment({ id: 7, mime_type: "image/png" })));
    await settle(0);
    expect(screen.queryByRole("status")).toBeNull();
    expect(body().querySelector("img")?.getAttribute("alt")).toBe("dot.png");
    expect(calls.filter((call) => call.entry === "uploadAttachment").map((call) => call.args.slice(0, 1))).toEqual([["n-1"]]);
  });

  it("keeps an upload's line with the note it goes to, not the note opened meanwhile", async () => {
    const reply = deferred<Attachment>();
    const { rerender, base } = setup({}, { uploadAttachment: () => reply.promise });
    choose(fileOf("scan.pdf", "application/pdf"));
    await settle(0);
    expect(screen.getByRole("status").textContent).toBe("Attaching “scan.pdf”… 0%");
    rerender({ note: noteDetail({ id: "n-2", title: "Other", body_md: "Other body" }) });
    await settle(0);
    expect(screen.queryByRole("status")).toBeNull();
    rerender({ note: base.note });
    await settle(0);
    expect(screen.getByRole("status").textContent).toBe("Attaching “scan.pdf”… 0%");
  });

  it.each([
    {
      name: "a file over the server's limit, at once and without sending it",
      file: () => fileOf("scan.iso", "", MAX_ATTACHMENT_BYTES + 1),
      answer: undefined,
      shown: "“scan.iso” could not be attached: the file is larger than the server takes (at most 50 GiB)",
      sent: 0,
    },
    {
      name: "a refusal of the server, in its words",
      file: () => fileOf("scan.pdf", "application/pdf"),
      answer: () => Promise.reject(new ApiRequestError(403, "forbidden", "read-only access to note n-1")),
      shown: "“scan.pdf” could not be attached: read-only access to note “Visit”",
      sent: 1,
    },
  ])("tells the user of $name", async ({ file, answer, shown, sent }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { calls, body } = setup({}, answer ? { uploadAttachment: answer } : {});
    choose(file(), fileOf("next.png", "image/png"));
    await settle(0);
    expect(screen.getByRole("alert").textContent).toBe(`${shown}Dismiss`);
    expect(calls.filter((call) => call.entry === "uploadAttachment")).toHaveLength(sent);
    expect(body().textContent).toBe("First line");
    fireEvent.click(within(screen.getByRole("alert")).getByText("Dismiss"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the template button", () => {
  it("asks the main view, which may ask the user first, and shows the mark once the note comes back with it", async () => {
    const { setTemplateMark, calls, rerender, base } = setup();
    fireEvent.click(screen.getByText("☆ Use as template"));
    expect(setTemplateMark).toHaveBeenCalledExactlyOnceWith("n-1", true);
    expect(calls).toEqual([]);
    expect(screen.getByText("☆ Use as template")).toBeTruthy();
    rerender({ note: { ...base.note, is_template: true, updated_at: "2025-03-02T10:00:00Z" } });
    await settle(0);
    expect(screen.getByText("★ Template").getAttribute("title")).toBe("This note is a template — click to unmark");
    fireEvent.click(screen.getByText("★ Template"));
    expect(setTemplateMark).toHaveBeenLastCalledWith("n-1", false);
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

describe("the focus when a note opens", () => {
  it.each([
    { name: "stays on the list entry when the note was chosen in the list, so the list can be walked by keyboard", fromList: true, column: "notelist" },
    { name: "stays on the sidebar's docket when a docket chosen there opened its first note", fromList: true, column: "sidebar" },
    { name: "stays in the top bar's search box when clearing the search showed the note again", fromList: true, column: "topbar", field: true },
    { name: "stays in the search box even for a note the user has just made", fromList: true, column: "topbar", field: true, made: true },
    { name: "stays out of the text when the workspace opened the note by itself (a sign-in, a deletion) and nothing holds it", fromList: false, column: "notelist" },
    { name: "goes into the text of a note the user has just made when nothing holds it", fromList: false, column: "notelist", made: true },
  ])("$name", async ({ fromList, column, field, made = false }) => {
    const list = document.body.appendChild(document.createElement("section"));
    list.className = column;
    const entry = list.appendChild(document.createElement(field ? "input" : "div"));
    entry.tabIndex = 0;
    const { rerender, body, onSave } = setup();
    if (fromList) entry.focus();
    else (document.activeElement as HTMLElement | null)?.blur();
    const focus = vi.spyOn(HTMLElement.prototype, "focus");
    rerender({ note: noteDetail({ id: "n-2", body_md: "Second" }), enterBody: made });
    await settle(100);
    const textFocused = focus.mock.contexts.some((element) => (element as HTMLElement).classList.contains("ProseMirror"));
    focus.mockRestore();
    const takes = made && !fromList;
    expect(textFocused).toBe(takes);
    expect(document.activeElement).toBe(fromList ? entry : takes ? body() : document.body);
    await settle(AUTOSAVE_DELAY_MS * 2);
    expect(onSave).not.toHaveBeenCalled();
    list.remove();
  });
});

describe("a press on the body pane outside the text", () => {
  type Held = HTMLElement & { editor: { commands: { setTextSelection(at: number): boolean }; state: { selection: { from: number }; doc: { content: { size: number } } } } };
  // The document is one short line, 40 px high; the pane goes on below it. The
  // focus is in a field elsewhere, the caret at the start of the text.
  async function shown() {
    const field = document.body.appendChild(document.createElement("input"));
    field.focus();
    const view = setup({ note: noteDetail({ body_md: "Bed 4 stable" }) });
    await settle(100);
    const dom = view.body() as Held;
    vi.spyOn(dom, "getBoundingClientRect").mockReturnValue(new DOMRect(48, 24, 600, 40));
    act(() => void dom.editor.commands.setTextSelection(1));
    const pane = document.querySelector(".editor-body") as HTMLElement;
    return { ...view, dom, pane, field, cleanup: () => field.remove() };
  }

  it("under the last line puts the caret at the end of the text, and the keys typed next go there", async () => {
    const { dom, pane, onSave, cleanup } = await shown();
    const pressed = fireEvent.mouseDown(pane, { button: 0, clientX: 300, clientY: 400 });
    expect(pressed).toBe(false);
    expect(document.activeElement).toBe(dom);
    expect(dom.editor.state.selection.from).toBe(dom.editor.state.doc.content.size - 1);
    typeInDocument(" overnight.");
    await settle(AUTOSAVE_DELAY_MS * 2);
    expect(onSave.mock.calls.at(-1)![1].body_md).toBe("Bed 4 stable overnight.");
    cleanup();
  });

  it.each([
    { name: "another button's press", button: 2, on: "pane" },
    { name: "a press on the link section", button: 0, on: "links" },
  ])("$name leaves the focus and the caret where they were", async ({ button, on }) => {
    const { dom, pane, field, onSave, cleanup } = await shown();
    const links = pane.appendChild(document.createElement("div"));
    fireEvent.mouseDown(on === "links" ? links : pane, { button, clientX: 300, clientY: 400 });
    expect(document.activeElement).toBe(field);
    expect(dom.editor.state.selection.from).toBe(1);
    await settle(AUTOSAVE_DELAY_MS * 2);
    expect(onSave).not.toHaveBeenCalled();
    links.remove();
    cleanup();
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

  it("is one Tab stop, walked by arrows, Home and End, and keeps the last one used", async () => {
    setup({ note: noteDetail({ body_md: "Before" }) });
    const buttons = () => [...document.querySelectorAll<HTMLButtonElement>(".editor-toolbar button[data-toolbar-item]")];
    const stops = () => buttons().filter((button) => button.tabIndex === 0);
    expect(stops()).toEqual([buttons()[0]]);
    const toolbar = screen.getByRole("toolbar", { name: "Formatting" });
    act(() => buttons()[0]!.focus());
    fireEvent.keyDown(toolbar, { key: "ArrowLeft" });
    expect(document.activeElement).toBe(buttons().at(-1));
    fireEvent.keyDown(toolbar, { key: "Home" });
    fireEvent.keyDown(toolbar, { key: "ArrowRight" });
    expect(document.activeElement).toBe(buttons()[1]);
    expect(stops()).toEqual([buttons()[1]]);
    fireEvent.keyDown(toolbar, { key: "End" });
    expect(document.activeElement).toBe(buttons().at(-1));
  });

  it("drops a button's tooltip while its popover is open, so it cannot cover the swatches", async () => {
    setup({ note: noteDetail({ body_md: "Before" }) });
    const colour = () => screen.getByRole("button", { name: "Text color" });
    expect(colour().getAttribute("title")).toBe("Text color");
    act(() => fireEvent.click(colour()));
    expect(document.querySelector(".popover-anchor")).not.toBeNull();
    expect(colour().hasAttribute("title")).toBe(false);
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

describe("a draft is never lost", () => {
  const DRAFT_KEY = "velmora.draft.v1|http://clinic.test:8443|u-1|n-1";
  const keptDraft = () => JSON.parse(localStorage.getItem(DRAFT_KEY) ?? "null") as { body_md: string; title: string } | null;
  beforeEach(() => localStorage.clear());

  it("is kept when the save starts and removed once the server holds it", async () => {
    let finish!: () => void;
    const onSave = vi.fn(() => new Promise<typeof SAVED>((resolve) => (finish = () => resolve(SAVED))));
    setup({ onSave });
    typeInDocument("Mine ");
    await settle(AUTOSAVE_DELAY_MS);
    expect(keptDraft()?.body_md).toBe("Mine First line");
    await act(async () => finish());
    expect(keptDraft()).toBeNull();
  });

  it.each([
    { name: "no answer at all", failure: new TypeError("Failed to fetch"), text: "Offline — changes kept on this computer" },
    { name: "a revoked share", failure: new ApiRequestError(403, "forbidden", "read-only access to note n-1"), text: "Your changes could not be saved: read-only access to note “Visit”; they are kept on this computer" },
    { name: "a deleted note", failure: new ApiRequestError(404, "not_found", "not found: note n-1"), text: "Your changes could not be saved: not found: note “Visit”; they are kept on this computer" },
    { name: "a lost session", failure: new ApiRequestError(401, "unauthenticated", "not authenticated"), text: "Your changes could not be saved: not authenticated; they are kept on this computer" },
  ])("a failed save ($name) says so and keeps the draft", async ({ failure, text }) => {
    setup({ onSave: vi.fn(async () => Promise.reject(failure)) });
    typeInDocument("Mine ");
    await settle(AUTOSAVE_DELAY_MS);
    expect(screen.getByText(/^Updated /).textContent).toMatch(new RegExp(`• ${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`));
    expect(keptDraft()?.body_md).toBe("Mine First line");
  });

  it("an outage is retried when the realtime connection is back, without a keystroke", async () => {
    const onSave = vi.fn(async () => SAVED);
    onSave.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    const { setHubStatus } = setup({ onSave });
    typeInDocument("Mine ");
    await settle(AUTOSAVE_DELAY_MS);
    expect(onSave).toHaveBeenCalledTimes(1);
    setHubStatus("reconnecting");
    await settle(AUTOSAVE_DELAY_MS * 3);
    expect(onSave).toHaveBeenCalledTimes(1);
    setHubStatus("open");
    await settle(0);
    expect(onSave).toHaveBeenCalledTimes(2);
    expect(keptDraft()).toBeNull();
    expect(screen.getByText(/^Updated /).textContent).toMatch(/ • saved ✓$/);
  });

  describe("every save carries the version its edits began from", () => {
    const TAKEN_IN = "2025-03-02T09:00:00Z";
    const theirs = (fields: Partial<CurrentNote> = {}) =>
      new NoteChanged("n-1", { title: "Visit", body_md: "First line", tags: [], updated_at: "2025-03-02T09:03:00Z", updated_by_display_name: "Dora Doctor", ...fields });
    const bases = (onSave: { mock: { calls: unknown[][] } }) => onSave.mock.calls.map((call) => (call[1] as SaveRequest).base_updated_at);

    it("an outage retried after a colleague's save: nothing is overwritten, the conflict is said, the text is kept", async () => {
      const onSave = vi.fn(async (_noteId: string, _fields: SaveRequest) => SAVED);
      onSave.mockRejectedValueOnce(new TypeError("Failed to fetch")).mockRejectedValueOnce(theirs({ body_md: "First line\n\nTheir paragraph." }));
      const { setHubStatus, onConflictingCopy, rerender } = setup({ onSave });
      typeInDocument("Mine ");
      await settle(AUTOSAVE_DELAY_MS);
      setHubStatus("reconnecting");
      setHubStatus("open");
      await settle(0);
      expect(bases(onSave)).toEqual([TAKEN_IN, TAKEN_IN]);
      const banner = screen.getByRole("alert");
      expect(banner.textContent).toMatch(/^Dora Doctor updated this note .+\. Saving now will overwrite their changes\./);
      expect(keptDraft()?.body_md).toBe("Mine First line");
      // No save while the user has not chosen, however long they type.
      typeInDocument("more ");
      await settle(AUTOSAVE_DELAY_MS * 3);
      expect(onSave).toHaveBeenCalledTimes(2);
      // Left unsettled: the user's text becomes a conflicting copy.
      rerender({ note: noteDetail({ id: "n-2", title: "Other", body_md: "Other body" }) });
      await settle(0);
      expect(onConflictingCopy).toHaveBeenCalledExactlyOnceWith(expect.objectContaining({ noteId: "n-1", title: "Visit", body_md: expect.stringMatching(/^Mine .*more/) }));
    });

    it.each([
      { name: "a colleague's save whose author the server does not name", current: { updated_by_display_name: null, body_md: "Theirs" }, says: /^A colleague updated this note / },
      { name: "the title changed elsewhere", current: { title: "Visit 2" }, says: /^Dora Doctor updated this note / },
    ])("$name is a conflict", async ({ current, says }) => {
      const onSave = vi.fn(async (_noteId: string, _fields: SaveRequest) => SAVED);
      onSave.mockRejectedValueOnce(theirs(current));
      setup({ onSave });
      typeInDocument("Mine ");
      await settle(AUTOSAVE_DELAY_MS);
      expect(screen.getByRole("alert").textContent).toMatch(says);
      expect(onSave).toHaveBeenCalledTimes(1);
    });

    it("a newer version that changed only a mark (text, title and tags as they were) takes the save on it", async () => {
      const onSave = vi.fn(async (_noteId: string, _fields: SaveRequest) => SAVED);
      onSave.mockRejectedValueOnce(theirs());
      setup({ onSave });
      typeInDocument("Mine ");
      await settle(AUTOSAVE_DELAY_MS);
      expect(bases(onSave)).toEqual([TAKEN_IN, "2025-03-02T09:03:00Z"]);
      expect(screen.queryByRole("alert")).toBeNull();
      expect(keptDraft()).toBeNull();
      // The next save builds on the version this one made.
      typeInDocument("again ");
      await settle(AUTOSAVE_DELAY_MS);
      expect(bases(onSave)).toEqual([TAKEN_IN, "2025-03-02T09:03:00Z", SAVED.updated_at]);
    });

    it("'Keep editing' after a refused save builds the next save on their version", async () => {
      const onSave = vi.fn(async (_noteId: string, _fields: SaveRequest) => SAVED);
      onSave.mockRejectedValueOnce(theirs({ body_md: "Theirs" }));
      setup({ onSave });
      typeInDocument("Mine ");
      await settle(AUTOSAVE_DELAY_MS);
      fireEvent.click(within(screen.getByRole("alert")).getByText("Keep editing"));
      await settle(AUTOSAVE_DELAY_MS);
      expect(bases(onSave)).toEqual([TAKEN_IN, "2025-03-02T09:03:00Z"]);
      expect(keptDraft()).toBeNull();
    });
  });

  it("a conflict left unsettled keeps the user's text as a conflicting copy and overwrites nothing", async () => {
    const { notify, onSave, onConflictingCopy, rerender } = setup();
    typeInDocument("Mine ");
    notify({});
    typeInDocument("more ");
    rerender({ note: noteDetail({ id: "n-2", title: "Other", body_md: "Other body" }) });
    await settle(AUTOSAVE_DELAY_MS * 2);
    expect(onSave).not.toHaveBeenCalled();
    expect(onConflictingCopy).toHaveBeenCalledExactlyOnceWith({ noteId: "n-1", notebookId: 3, title: "Visit", body_md: "Mine more First line", tags: [] });
    expect(keptDraft()).toBeNull();
  });

  it("a conflicting copy that fails leaves the draft", async () => {
    const { notify, rerender } = setup({ onConflictingCopy: vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))) });
    typeInDocument("Mine ");
    notify({});
    rerender({ note: noteDetail({ id: "n-2", title: "Other", body_md: "Other body" }) });
    await settle(0);
    expect(keptDraft()?.body_md).toBe("Mine First line");
  });

  it("the leave guards wait for the pending save (the window's close, sign-out)", async () => {
    let finish!: () => void;
    const onSave = vi.fn(() => new Promise<typeof SAVED>((resolve) => (finish = () => resolve(SAVED))));
    setup({ onSave });
    typeInDocument("Mine ");
    let done = false;
    const leaving = runLeaveGuards().then(() => (done = true));
    await settle(0);
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(done).toBe(false);
    await act(async () => finish());
    await leaving;
    expect(done).toBe(true);
  });

  const keep = (baseUpdatedAt: string) =>
    localStorage.setItem(
      DRAFT_KEY,
      JSON.stringify({ noteId: "n-1", notebookId: 1, title: "Visit", body_md: "Kept line", tags: ["x"], keptAt: Date.UTC(2025, 2, 3, 9), baseUpdatedAt }),
    );

  it("a kept draft begun from the note's current version is offered on the next opening; restoring it puts it back and saves it", async () => {
    keep(noteDetail().updated_at);
    const { body, onSave, onConflictingCopy } = setup();
    expect(body().textContent).toBe("First line");
    fireEvent.click(screen.getByText(/^Restore unsaved changes from /));
    expect(body().textContent).toBe("Kept line");
    await settle(AUTOSAVE_DELAY_MS);
    expect(onSave).toHaveBeenCalledExactlyOnceWith("n-1", { title: "Visit", body_md: "Kept line", tags: ["x"], base_updated_at: "2025-03-02T09:00:00Z" });
    expect(onConflictingCopy).not.toHaveBeenCalled();
  });

  it.each([
    { name: "a later version by a colleague", base: "2025-03-01T09:00:00Z", by: "Dora Doctor", says: / by Dora Doctor at / },
    { name: "a later version, its author unknown", base: "2025-03-01T09:00:00Z", by: null, says: /^This note was changed at / },
    { name: "a draft whose start is not known", base: "", by: null, says: /^This note was changed at / },
  ])("$name: the offer says the note changed, and restoring makes a conflicting copy, never an overwrite", async ({ base, by, says }) => {
    keep(base);
    const { body, onSave, onConflictingCopy } = setup({ note: noteDetail({ updated_by_display_name: by }) });
    const offer = screen.getByRole("status");
    expect(offer.textContent).toMatch(says);
    expect(offer.textContent).toMatch(/ after your unsaved changes from .+\.Restore them as a conflicting copyDiscard$/);
    expect(screen.queryByText(/^Restore unsaved changes from /)).toBeNull();
    fireEvent.click(screen.getByText("Restore them as a conflicting copy"));
    await settle(AUTOSAVE_DELAY_MS);
    expect(body().textContent).toBe("First line");
    expect(onSave).not.toHaveBeenCalled();
    expect(onConflictingCopy).toHaveBeenCalledExactlyOnceWith({ noteId: "n-1", notebookId: 1, title: "Visit", body_md: "Kept line", tags: ["x"] });
    expect(keptDraft()).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("a conflicting copy of an older draft that fails keeps the draft and offers it again", async () => {
    keep("2025-03-01T09:00:00Z");
    setup({ onConflictingCopy: vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))) });
    fireEvent.click(screen.getByText("Restore them as a conflicting copy"));
    await settle(0);
    expect(keptDraft()?.body_md).toBe("Kept line");
    expect(screen.getByText("Restore them as a conflicting copy")).toBeTruthy();
  });

  it("'Discard' lets a kept draft go", async () => {
    localStorage.setItem(
      DRAFT_KEY,
      JSON.stringify({ noteId: "n-1", notebookId: 1, title: "Visit", body_md: "Kept line", tags: [], keptAt: 0, baseUpdatedAt: "" }),
    );
    setup();
    fireEvent.click(screen.getByText("Discard"));
    expect(screen.queryByText(/^Restore unsaved changes/)).toBeNull();
    expect(keptDraft()).toBeNull();
  });
});
