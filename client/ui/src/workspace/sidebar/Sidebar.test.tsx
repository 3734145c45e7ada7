import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ServicesProvider } from "../../shared/services";
import { SIDEBAR_COLLAPSED_KEY } from "../../services/preferences";
import { ApiRequestError } from "../../services/rest/ApiRequestError";
import type { RestAnswers } from "../../testSupport/fakeRestApi";
import { makeNotebook } from "../../testSupport/records";
import { renderWithServices, servicesForTest } from "../../testSupport/services";
import { notebookSummary, workspacePortsOn } from "../../testSupport/workspace";
import { renameNotebook } from "../flows/notebookFlows";
import type { SidebarSelection } from "../workspaceState";
import { menuNotebook } from "./sidebarModel";
import { Sidebar, type SidebarProps } from "./Sidebar";

const alpha = notebookSummary({ id: 1, name: "Alpha Clinic", note_count: 3 });
const beta = notebookSummary({ id: 2, name: "beta", note_count: 2 });
const smith = notebookSummary({ id: 3, name: "SMITH, John", note_count: 4 });
const tags = [
  { id: 11, name: "knee", note_count: 2 },
  { id: 12, name: "alpha-blockers", note_count: 1 },
];

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

function show(overrides: Partial<SidebarProps> = {}, answers: RestAnswers = {}) {
  const test = servicesForTest({
    updateNotebook: (id) => makeNotebook({ id }),
    listNotebooks: () => [],
    listTags: () => [],
    listTemplates: () => [],
    listRecentNotes: () => ({ notes: [] }),
    ...answers,
  });
  // The rename is the workspace's flow over the same facade: what it sends and reloads is on one record.
  const { ports } = workspacePortsOn(test);
  const props: SidebarProps = {
    notebooks: [alpha, beta, smith],
    tags,
    selection: { kind: "all" },
    templateCount: 5,
    onSelect: vi.fn<(selection: SidebarSelection) => void>(),
    onCreateNotebook: vi.fn(async () => undefined),
    onDeleteNotebook: vi.fn(),
    onDeleteNotebooks: vi.fn(),
    onExportNotebook: vi.fn(),
    onRenameNotebook: vi.fn((id: number, typed: string, current: string | undefined) => renameNotebook(ports, id, typed, current)),
    onLibraryChanged: vi.fn(async () => undefined),
    ...overrides,
  };
  const view = renderWithServices(<Sidebar {...props} />, test.services);
  const rerender = (next: Partial<SidebarProps>) =>
    view.rerender(
      <ServicesProvider services={test.services}>
        <Sidebar {...props} {...next} />
      </ServicesProvider>,
    );
  return { ...test, ...view, props, rerender };
}

const notebookNames = (container: HTMLElement) => [...container.querySelectorAll(".notebook-item .nb-name")].map((name) => name.textContent);
const tagNames = (container: HTMLElement) => [...container.querySelectorAll(".tag-item .nb-name")].map((name) => name.textContent);
const filterField = () => screen.getByRole("textbox", { name: "Filter sidebar" });
const typeFilter = (text: string) => fireEvent.change(filterField(), { target: { value: text } });
const button = (title: string) => screen.getByTitle(title) as HTMLButtonElement;
const allNotesCount = (container: HTMLElement) => container.querySelector(".item .count")!.textContent;

describe("Sidebar filter", () => {
  it("narrows dockets and tags by the trimmed, lower-cased text in the order handed in, leaving the total alone", () => {
    const { container } = show({ notebooks: [smith, beta, alpha] });
    expect(filterField()).toHaveProperty("placeholder", "Filter dockets & tags…");
    expect(screen.queryByRole("button", { name: "Clear filter" })).toBeNull();
    expect(allNotesCount(container)).toBe("9");

    typeFilter("  ALPHA ");
    expect(notebookNames(container)).toEqual(["Alpha Clinic"]);
    expect(tagNames(container)).toEqual(["alpha-blockers"]);
    expect(allNotesCount(container)).toBe("9");

    typeFilter("t");
    expect(notebookNames(container)).toEqual(["SMITH, John", "beta"]);

    fireEvent.click(screen.getByRole("button", { name: "Clear filter" }));
    expect(notebookNames(container)).toEqual(["SMITH, John", "beta", "Alpha Clinic"]);
    expect(filterField()).toHaveProperty("value", "");
  });

  it("says no docket matches, as typed, only while the section is open; the Tags section goes when no tag passes", () => {
    const { container } = show();
    typeFilter(" Zz ");
    expect(container.querySelector(".sidebar-empty")?.textContent).toBe('No dockets match " Zz "');
    expect(screen.queryByText("Tags")).toBeNull();

    fireEvent.click(screen.getByText("Dockets"));
    expect(container.querySelector(".sidebar-empty")).toBeNull();
    expect(button("Expand dockets").textContent).toBe("▸");

    typeFilter("knee");
    expect(tagNames(container)).toEqual(["knee"]);
  });

  it("shows no Tags section without tags", () => {
    show({ tags: [] });
    expect(screen.queryByText("Tags")).toBeNull();
  });

  it("draws a clinic's hundreds of tags a window at a time, and a filtered handful whole, in order", () => {
    const many = Array.from({ length: 400 }, (_, i) => ({ id: 100 + i, name: `tag-${i}`, note_count: i % 7 }));
    const { container, props } = show({ tags: many });
    // Every tag drawn again on each key was what made typing in the filter slow.
    expect(tagNames(container).length).toBeLessThan(many.length);

    typeFilter("TAG-39");
    expect(tagNames(container)).toEqual(["tag-39", ...Array.from({ length: 10 }, (_, i) => `tag-39${i}`)]);
    fireEvent.click(screen.getByText("tag-395"));
    expect(props.onSelect).toHaveBeenCalledWith({ kind: "tag", id: 495 });
  });

  it("windows a filter that leaves more lines than a screenful and draws a screenful whole, dockets and tags alike", () => {
    // A hundred lines drawn whole took WebKitGTK 50-100 ms of layout for one key.
    const notebooks = Array.from({ length: 300 }, (_, i) => notebookSummary({ id: 1000 + i, name: `${i % 3 === 0 ? "OKAFOR" : "SILVA"}-${i}` }));
    const manyTags = Array.from({ length: 300 }, (_, i) => ({ id: 5000 + i, name: `${i % 3 === 0 ? "okafor" : "silva"}-${i}`, note_count: 1 }));
    const { container } = show({ notebooks: notebooks, tags: manyTags });
    const cases: { filter: string; matching: number; whole: boolean }[] = [
      { filter: "okafor", matching: 100, whole: false },
      { filter: "okafor-1", matching: 36, whole: true },
      { filter: "-2", matching: 111, whole: false },
      { filter: "-29", matching: 11, whole: true },
    ];
    for (const { filter, matching, whole } of cases) {
      typeFilter(filter);
      const expected = notebooks.map((notebook) => notebook.name).filter((name) => name.toLowerCase().includes(filter));
      expect(expected, filter).toHaveLength(matching);
      for (const drawn of [notebookNames(container), tagNames(container).map((name) => name!.toUpperCase())]) {
        if (whole) expect(drawn, filter).toEqual(expected);
        else expect(drawn.length, filter).toBeLessThan(matching);
      }
    }
  });
});

describe("Sidebar lines across filter keys", () => {
  const notebooks = Array.from({ length: 300 }, (_, i) => notebookSummary({ id: 1000 + i, name: `${["OKAFOR", "SILVA", "TANAKA"][i % 3]}-${i}` }));
  const notebookLines = (container: HTMLElement) => [...container.querySelectorAll<HTMLElement>(".notebook-item")];
  // jsdom lays nothing out: the sidebar gets a window's height and each line its own, so a windowed column draws a screenful.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("sidebar") ? 600 : 0;
    });
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(34);
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    { name: "a windowed column", from: "", to: "silva" },
    { name: "a column drawn whole", from: "okafor-1", to: "silva-1" },
  ])("shows a key's dockets in the lines already drawn, each line acting on its new docket: $name", ({ from, to }) => {
    const { container, props } = show({ notebooks: notebooks });
    typeFilter(from);
    const before = notebookLines(container);
    typeFilter(to);
    const after = notebookLines(container);
    const expected = notebooks.filter((notebook) => notebook.name.toLowerCase().includes(to));
    expect(after.map((line) => line.querySelector(".nb-name")!.textContent)).toEqual(expected.slice(0, after.length).map((notebook) => notebook.name));
    // Building new lines for every key was what WebKitGTK spent a slow key on.
    const kept = Math.min(before.length, after.length);
    expect(kept).toBeGreaterThan(5);
    for (let i = 0; i < kept; i++) expect(after[i], `line ${i}`).toBe(before[i]);

    fireEvent.click(after[2]!);
    expect(props.onSelect).toHaveBeenLastCalledWith({ kind: "notebook", id: expected[2]!.id });
    fireEvent.click(within(after[3]!).getByRole("button", { name: `Actions for ${expected[3]!.name}` }));
    fireEvent.click(screen.getByText("Export…"));
    expect(props.onExportNotebook).toHaveBeenCalledWith(expected[3]!.id);
  });

  it("keeps the inline rename field, focused, on its docket while the list changes under it", () => {
    const { container, rerender } = show({ notebooks: notebooks });
    fireEvent.doubleClick(screen.getByText("TANAKA-2"));
    const field = screen.getByRole("textbox", { name: "New name for TANAKA-2" });
    fireEvent.change(field, { target: { value: "TANAKA-2 renamed" } });
    expect(document.activeElement).toBe(field);

    // Another docket arrives above it: its docket moves down one place.
    rerender({ notebooks: [notebookSummary({ id: 999, name: "AARON-0" }), ...notebooks] });
    expect(screen.getByRole("textbox", { name: "New name for TANAKA-2" })).toBe(field);
    expect(document.activeElement).toBe(field);
    expect(field).toHaveProperty("value", "TANAKA-2 renamed");
    expect(notebookLines(container).slice(0, 4).map((line) => line.querySelector(".nb-name")?.textContent ?? "(field)")).toEqual([
      "AARON-0",
      "OKAFOR-0",
      "SILVA-1",
      "(field)",
    ]);
  });

  it("keeps the keyboard's focus on its docket while the list changes under the focused line", () => {
    const { container, rerender } = show({ notebooks: notebooks });
    const focusedName = () => (document.activeElement as HTMLElement | null)?.querySelector(".nb-name")?.textContent;
    notebookLines(container)[2]!.focus();
    expect(focusedName()).toBe("TANAKA-2");

    // Another docket arrives above it: the line that had the focus now shows SILVA-1.
    rerender({ notebooks: [notebookSummary({ id: 999, name: "AARON-0" }), ...notebooks] });
    expect(focusedName()).toBe("TANAKA-2");
    expect(document.activeElement).toBe(notebookLines(container)[3]);
  });

  it("closes a docket's menu when the sidebar scrolls: the line it opened from stays in the page", () => {
    const { container } = show({ notebooks: notebooks });
    fireEvent.click(screen.getByRole("button", { name: "Actions for TANAKA-2" }));
    expect(screen.getByText("Export…")).toBeTruthy();
    fireEvent.scroll(container.querySelector(".sidebar")!);
    expect(screen.queryByText("Export…")).toBeNull();
  });
});

describe("Sidebar selection and collapse", () => {
  it("selects library entries, dockets and tags and marks the active one", () => {
    const { container, props } = show({ selection: { kind: "notebook", id: 2 } });
    expect(container.querySelector(".notebook-item.active .nb-name")?.textContent).toBe("beta");
    fireEvent.click(screen.getByText("Templates"));
    fireEvent.click(screen.getByText("SMITH, John"));
    fireEvent.click(screen.getByText("knee"));
    fireEvent.keyDown(screen.getByText("All notes").parentElement!, { key: "Enter" });
    expect(vi.mocked(props.onSelect).mock.calls).toEqual([
      [{ kind: "templates" }],
      [{ kind: "notebook", id: 3 }],
      [{ kind: "tag", id: 11 }],
      [{ kind: "all" }],
    ]);
  });

  it("reads the collapsed flags, writes them on mount and on every toggle", () => {
    localStorage.setItem(SIDEBAR_COLLAPSED_KEY, JSON.stringify({ tags: true }));
    const { container } = show();
    expect(JSON.parse(localStorage.getItem(SIDEBAR_COLLAPSED_KEY)!)).toEqual({ tags: true, notebooks: false });
    expect(tagNames(container)).toEqual([]);

    fireEvent.click(button("Collapse dockets"));
    expect(notebookNames(container)).toEqual([]);
    fireEvent.click(button("Expand tags"));
    expect(tagNames(container)).toEqual(["knee", "alpha-blockers"]);
    expect(JSON.parse(localStorage.getItem(SIDEBAR_COLLAPSED_KEY)!)).toEqual({ tags: false, notebooks: true });
  });
});

describe("Sidebar manage mode", () => {
  const enter = () => fireEvent.click(button("Manage dockets (select for bulk delete / manage access)"));
  const startingWith = (glyph: string) => () =>
    screen.getByText((_, element) => element?.tagName === "BUTTON" && (element.textContent ?? "").startsWith(glyph)) as HTMLButtonElement;
  const bin = startingWith("🗑");
  const key = startingWith("🔑");

  it("chooses exactly the visible dockets with ☑ All and clears when all are chosen", () => {
    const { container } = show();
    enter();
    expect(container.querySelector(".sidebar.manage")).not.toBeNull();
    expect([key().disabled, bin().disabled, bin().textContent]).toEqual([true, true, "🗑 "]);

    typeFilter("a");
    fireEvent.click(button("Select all visible dockets"));
    expect(bin().textContent).toBe("🗑 2");
    expect(bin().title).toBe("Delete 2 selected docket(s)");
    expect(key().title).toBe("Manage access for 2 selected docket(s)");
    expect(key().disabled).toBe(false);
    fireEvent.click(button("Clear selection"));
    expect(bin().textContent).toBe("🗑 ");

    typeFilter("zz");
    expect(screen.getByRole("button", { name: "☑ All" })).toHaveProperty("disabled", true);
  });

  it("drops chosen dockets the filter hides; the bin hands over the visible ones and leaves manage mode at once", () => {
    const { container, props } = show();
    enter();
    fireEvent.click(screen.getByText("Alpha Clinic"));
    fireEvent.click(container.querySelectorAll<HTMLInputElement>(".nb-checkbox")[1]!);
    expect(bin().textContent).toBe("🗑 2");

    typeFilter("alpha");
    expect(bin().textContent).toBe("🗑 1");
    typeFilter("");
    expect(bin().textContent).toBe("🗑 1");

    fireEvent.click(bin());
    expect(props.onDeleteNotebooks).toHaveBeenCalledWith([1]);
    expect(container.querySelector(".sidebar.manage")).toBeNull();
    enter();
    expect(bin().textContent).toBe("🗑 ");
  });

  it("toggles a docket by its row and its box alike, once per click, and never starts a rename", () => {
    const { container, props } = show();
    enter();
    const box = container.querySelector<HTMLInputElement>(".nb-checkbox")!;
    fireEvent.click(box);
    expect(box.checked).toBe(true);
    fireEvent.click(screen.getByText("Alpha Clinic"));
    expect(box.checked).toBe(false);
    fireEvent.doubleClick(screen.getByText("Alpha Clinic"));
    expect(container.querySelector(".nb-name-input")).toBeNull();
    fireEvent.contextMenu(screen.getByText("Alpha Clinic"));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(props.onSelect).not.toHaveBeenCalled();

    fireEvent.click(button("Exit manage mode"));
    expect(container.querySelector(".nb-checkbox")).toBeNull();
  });
});

describe("Sidebar new docket", () => {
  const field = () => screen.queryByPlaceholderText("Docket name (Esc to cancel)") as HTMLInputElement | null;

  it("holds the new name to 120 characters, as rename does", () => {
    show();
    fireEvent.click(button("New docket"));
    expect(field()!.maxLength).toBe(120);
    // Text set past the field's bound (a script, not typing) leaves nothing to submit.
    fireEvent.change(field()!, { target: { value: "x".repeat(121) } });
    expect(button("Create docket").disabled).toBe(true);
    fireEvent.change(field()!, { target: { value: "x".repeat(120) } });
    expect(button("Create docket").disabled).toBe(false);
  });

  it("creates with the trimmed name; a blank one just closes; Escape clears", async () => {
    const { props } = show();
    fireEvent.click(button("New docket"));
    expect(document.activeElement).toBe(field());
    expect(button("Create docket").disabled).toBe(true);
    fireEvent.change(field()!, { target: { value: "   " } });
    await act(async () => fireEvent.submit(field()!));
    expect(field()).toBeNull();
    expect(props.onCreateNotebook).not.toHaveBeenCalled();

    fireEvent.click(button("New docket"));
    fireEvent.change(field()!, { target: { value: "half typed" } });
    fireEvent.keyDown(field()!, { key: "Escape" });
    expect(field()).toBeNull();
    fireEvent.click(button("New docket"));
    expect(field()!.value).toBe("");

    fireEvent.change(field()!, { target: { value: "  SMITH, Anna  " } });
    await act(async () => fireEvent.click(button("Create docket")));
    expect(props.onCreateNotebook).toHaveBeenCalledWith("SMITH, Anna");
    expect(field()).toBeNull();
  });

  it("reports a failed creation in an alert, logs no name, and closes and clears the form", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const refusal = new ApiRequestError(403, "forbidden", "forbidden: only admins and doctors can create notebooks");
    show({ onCreateNotebook: vi.fn(async () => Promise.reject(refusal)) });
    fireEvent.click(button("New docket"));
    fireEvent.change(field()!, { target: { value: "JONES, Ann" } });
    await act(async () => fireEvent.submit(field()!));
    expect(alert).toHaveBeenCalledWith("Could not create docket: forbidden: only admins and doctors can create notebooks");
    expect(field()).toBeNull();
    fireEvent.click(button("New docket"));
    expect(field()!.value).toBe("");
    const line = logged.mock.calls.map((call) => String(call[0])).find((text) => text.startsWith("[Sidebar.submitNew]"));
    expect(line).toContain("create docket failed");
    expect(line).toContain("ApiRequestError 403 forbidden");
    expect(line).not.toContain("JONES");
  });

  it("keeps the form's flag while the section is collapsed and shows the form once it opens", () => {
    show();
    fireEvent.click(button("Collapse dockets"));
    fireEvent.click(button("New docket"));
    expect(field()).toBeNull();
    fireEvent.click(button("Expand dockets"));
    expect(field()).not.toBeNull();
  });
});

describe("Sidebar inline rename", () => {
  const startRename = (name: string) => {
    fireEvent.doubleClick(screen.getByText(name));
    return screen.getByRole("textbox", { name: `New name for ${name}` }) as HTMLInputElement;
  };

  it("commits the trimmed name on Enter and reloads the library", async () => {
    const { calls, entries, props } = show();
    const field = startRename("beta");
    expect(field.title === "" && field.maxLength).toBe(120);
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 4]);
    fireEvent.click(field);
    expect(props.onSelect).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "  Gamma  " } });
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    expect(calls.filter((call) => call.entry === "updateNotebook").map((call) => call.args)).toEqual([[2, { name: "Gamma" }]]);
    expect(entries()).toEqual(["updateNotebook", "listNotebooks", "listTags", "listTemplates", "listRecentNotes"]);
    expect(screen.queryByRole("textbox", { name: "New name for beta" })).toBeNull();
  });

  it.each([
    { name: "Escape, then the blur that follows", end: (field: HTMLInputElement) => (fireEvent.keyDown(field, { key: "Escape" }), fireEvent.blur(field)), text: "Gamma" },
    { name: "a blank name", end: (field: HTMLInputElement) => fireEvent.blur(field), text: "   " },
    { name: "the same name", end: (field: HTMLInputElement) => fireEvent.keyDown(field, { key: "Enter" }), text: " beta " },
  ])("sends nothing on $name", async ({ end, text }) => {
    const { calls } = show();
    const field = startRename("beta");
    fireEvent.change(field, { target: { value: text } });
    await act(async () => end(field));
    expect(calls).toEqual([]);
    expect(screen.getByText("beta")).toBeTruthy();
  });

  it("logs a failure with the docket's id only and keeps the old name", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { entries } = show({}, { updateNotebook: () => Promise.reject(new ApiRequestError(409, "conflict", "conflict: another notebook is already named 'Alpha Clinic'")) });
    const field = startRename("beta");
    fireEvent.change(field, { target: { value: "Alpha Clinic" } });
    await act(async () => fireEvent.blur(field));
    expect(entries()).toEqual(["updateNotebook"]);
    expect(screen.getByText("beta")).toBeTruthy();
    const line = logged.mock.calls.map((call) => String(call[0])).find((text) => text.startsWith("[Sidebar.inlineRename]"));
    expect(line).toContain("failed");
    expect(line).toContain("id=2");
    expect(line).toContain("ApiRequestError 409 conflict");
    expect(logged.mock.calls.flat().join(" ")).not.toContain("Alpha Clinic");
  });
});

describe("Sidebar docket menu", () => {
  it("opens at the pointer with its items in order, and acts on the docket as listed now", () => {
    const { props, rerender } = show();
    const row = screen.getByText("beta").closest(".notebook-item")!;
    const rightClick = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 30, clientY: 40 });
    act(() => void row.dispatchEvent(rightClick));
    expect(rightClick.defaultPrevented).toBe(true);
    const menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["30px", "40px"]);
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["👤Share…", "✎Rename", "↓Export…", "🔑Manage access…", "×Delete"]);
    expect(menu.children[4]!.className).toBe("context-menu__sep");
    expect(within(menu).getByRole("menuitem", { name: "Delete" }).className).toContain("danger");

    rerender({ notebooks: [alpha, { ...beta, name: "beta renamed" }, smith] });
    fireEvent.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Rename" }));
    expect(screen.getByRole("dialog", { name: "Rename docket" })).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "New name" })).toHaveProperty("value", "beta renamed");
    expect(props.onExportNotebook).not.toHaveBeenCalled();
  });

  it("opens from ⋯ 4px in from its right edge and 4px below it", () => {
    show();
    const more = screen.getByRole("button", { name: "Actions for SMITH, John" });
    expect(more.title).toBe("More actions");
    more.getBoundingClientRect = () => ({ left: 180, right: 202, top: 90, bottom: 112, width: 22, height: 22, x: 180, y: 90, toJSON: () => ({}) });
    fireEvent.click(more);
    const menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["198px", "116px"]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Export…" }));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    { item: "Export…", callback: "onExportNotebook" as const },
    { item: "Delete", callback: "onDeleteNotebook" as const },
  ])("$item reaches the docket recorded at opening when it is no longer listed", ({ item, callback }) => {
    const { props, rerender } = show();
    fireEvent.contextMenu(screen.getByText("SMITH, John"));
    rerender({ notebooks: [alpha, beta] });
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
    expect(props[callback]).toHaveBeenCalledWith(3);
  });

  it("menuNotebook prefers the listed docket and falls back to the recorded one", () => {
    expect(menuNotebook({ id: 2, name: "old" }, [{ id: 2, name: "new" }])).toEqual({ id: 2, name: "new" });
    expect(menuNotebook({ id: 9, name: "gone" }, [{ id: 2, name: "new" }])).toEqual({ id: 9, name: "gone" });
  });
});
