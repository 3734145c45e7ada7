import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { chatMessage, DANA, fakeHub, ME, NORA, tab } from "../../testSupport/chat";
import { BROADCAST_THREAD, RealtimeContext, type ChatMessage, type RealtimeHub } from "../../shared/realtimeContext";
import { ChatDock } from "./ChatDock";
import { formatChatTime } from "./formatChatTime";

function showDock(hub: RealtimeHub, anchor: { x: number; y: number } | null = null) {
  const onOpen = vi.fn();
  const view = render(
    <RealtimeContext.Provider value={hub}>
      <ChatDock currentUserId={ME} rosterAnchor={anchor} onOpenSharedTarget={onOpen} />
    </RealtimeContext.Provider>,
  );
  const redraw = (next: RealtimeHub) =>
    view.rerender(
      <RealtimeContext.Provider value={next}>
        <ChatDock currentUserId={ME} rosterAnchor={anchor} onOpenSharedTarget={onOpen} />
      </RealtimeContext.Provider>,
    );
  return { onOpen, redraw };
}

const openThread = (threadKey: string, messages: ChatMessage[] = [], extra: Partial<RealtimeHub> = {}) =>
  fakeHub({ tabs: [tab(threadKey, { isOpen: true, label: threadKey === BROADCAST_THREAD ? "# All staff" : "Dana Doctor" })], messagesByThread: new Map([[threadKey, messages]]), ...extra });

const field = () => screen.getByRole("textbox");

describe("compose", () => {
  it("sends the trimmed text on Enter, adds a line on Shift+Enter, and sends nothing mid-composition or blank", () => {
    const hub = openThread(DANA);
    showDock(hub);
    expect(field().getAttribute("placeholder")).toBe("Message Dana Doctor…");
    fireEvent.change(field(), { target: { value: "   " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(screen.getByRole("button", { name: "Send" })).toHaveProperty("disabled", true);
    fireEvent.change(field(), { target: { value: "  see you at 3  " } });
    expect(fireEvent.keyDown(field(), { key: "Enter", shiftKey: true })).toBe(true);
    fireEvent.keyDown(field(), { key: "Enter", isComposing: true });
    expect(hub.sendText).not.toHaveBeenCalled();
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(hub.sendText).toHaveBeenCalledWith(DANA, "see you at 3");
    expect(field()).toHaveProperty("value", "");
  });

  it.each([
    ["connecting", "Chat (connecting…)"],
    ["reconnecting", "Chat (connecting…)"],
    ["closed", "Chat (offline)"],
  ] as const)("while %s keeps the text and disables Send titled %s", (status, title) => {
    const hub = openThread(BROADCAST_THREAD, [], { status });
    const { redraw } = showDock(hub);
    expect(field().getAttribute("placeholder")).toBe("Message everyone in the clinic…");
    fireEvent.change(field(), { target: { value: "are you there" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    const send = screen.getByRole("button", { name: "Send" });
    expect([send.hasAttribute("disabled"), send.getAttribute("title")]).toEqual([true, title]);
    expect(field()).toHaveProperty("value", "are you there");
    expect(hub.sendText).not.toHaveBeenCalled();

    const open = { ...hub, status: "open" as const };
    redraw(open);
    expect(screen.getByRole("button", { name: "Send" }).hasAttribute("title")).toBe(false);
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(open.sendText).toHaveBeenCalledWith(BROADCAST_THREAD, "are you there");
  });
});

describe("messages", () => {
  it("shows bodies and names as text, authors in the all-staff thread, and ticks on own messages", () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    showDock(
      openThread(BROADCAST_THREAD, [
        chatMessage({ to_user_id: null, body: hostile, from_display_name: "<b>Dana</b>" }),
        chatMessage({ to_user_id: null, from_user_id: NORA, from_display_name: null, body: "line one\nline two" }),
        chatMessage({ to_user_id: null, from_user_id: ME, body: "mine", read_at: "2026-12-15T09:00:00Z" }),
        chatMessage({ to_user_id: null, from_user_id: ME, body: "mine too" }),
      ]),
    );
    const panel = document.querySelector(".chat-panel")!;
    expect(panel.querySelector("img, b")).toBeNull();
    const blocks = [...panel.querySelectorAll(".chat-msg")];
    expect(blocks.map((block) => block.className)).toEqual(["chat-msg is-other", "chat-msg is-other", "chat-msg is-self", "chat-msg is-self"]);
    expect(blocks.map((block) => block.querySelector(".chat-msg__author")?.textContent ?? null)).toEqual(["<b>Dana</b>", "Unknown", null, null]);
    expect(blocks[0]!.querySelector(".chat-msg__body")!.textContent).toBe(hostile);
    expect(blocks[1]!.querySelector(".chat-msg__body")!.textContent).toBe("line one\nline two");
    const ticks = blocks.map((block) => block.querySelector(".chat-msg__tick"));
    expect(ticks.map((tick) => tick && [tick.textContent, tick.getAttribute("title")])).toEqual([null, null, ["✓✓", "Read"], ["✓", "Sent"]]);
  });

  it("shows share cards that open their target, and a share without a kind as its text", () => {
    const { onOpen } = showDock(
      openThread(DANA, [
        chatMessage({ kind: "share", shared_target_kind: "notebook", shared_target_id: "7", shared_target_name: "<b>Bold</b>" }),
        chatMessage({ kind: "share", from_user_id: ME, to_user_id: DANA, shared_target_kind: "note", shared_target_id: null, shared_target_name: null }),
        chatMessage({ kind: "share", shared_target_kind: null, body: 'shared the docket "X" with you' }),
      ]),
    );
    const cards = [...document.querySelectorAll<HTMLButtonElement>(".chat-share-card")];
    expect(cards.map((card) => [card.textContent, card.title, card.disabled])).toEqual([
      ["📓Shared a docket with you<b>Bold</b>Open ↗", "Open in workspace", false],
      ["📝You shared a note(missing title)", "This share target is no longer available.", true],
    ]);
    expect(document.querySelector(".chat-panel b")).toBeNull();
    expect(document.querySelectorAll(".chat-msg__body")[0]!.textContent).toBe('shared the docket "X" with you');
    fireEvent.click(cards[0]!);
    expect(onOpen).toHaveBeenCalledWith("notebook", "7");
  });

  it("shows an empty thread's invitation and asks for read marks as messages arrive", () => {
    const hub = openThread(DANA);
    const { redraw } = showDock(hub);
    expect(screen.getByText("No messages yet. Say hi.")).toBeTruthy();
    redraw({ ...hub, messagesByThread: new Map([[DANA, [chatMessage()]]]) });
    expect(hub.markRead).toHaveBeenCalledTimes(2);
    expect(hub.markRead).toHaveBeenLastCalledWith(DANA);
  });
});

describe("time labels", () => {
  const now = new Date(2026, 11, 15, 14, 30);
  it.each([
    ["today", new Date(2026, 11, 15, 9, 5).toISOString(), /^0?9:05/],
    ["another day", new Date(2026, 10, 3, 9, 5).toISOString(), /^Nov 3, 0?9:05/],
    ["unparsable", "yesterday-ish", /^yesterday-ish$/],
  ])("%s", (_case, sentAt, shown) => {
    expect(formatChatTime(sentAt, now)).toMatch(shown);
  });
});

describe("scrolling", () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    frames = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  });

  function geometry(element: HTMLElement, height: number, visible: number) {
    Object.defineProperty(element, "scrollHeight", { configurable: true, get: () => height });
    Object.defineProperty(element, "clientHeight", { configurable: true, get: () => visible });
  }

  it("scrolls to the end on first show and follows only a reader within 40px of the end", () => {
    const messages = [chatMessage(), chatMessage()];
    const hub = openThread(DANA, messages);
    const { redraw } = showDock(hub);
    const body = document.querySelector<HTMLElement>(".chat-panel__body")!;
    geometry(body, 1_000, 300);
    act(() => frames.forEach((frame) => frame(0)));
    expect(body.scrollTop).toBe(1_000);

    body.scrollTop = 665;
    fireEvent.scroll(body);
    geometry(body, 1_100, 300);
    redraw({ ...hub, messagesByThread: new Map([[DANA, [...messages, chatMessage()]]]) });
    expect(body.scrollTop).toBe(1_100);

    body.scrollTop = 700;
    fireEvent.scroll(body);
    geometry(body, 1_200, 300);
    redraw({ ...hub, messagesByThread: new Map([[DANA, [...messages, chatMessage(), chatMessage()]]]) });
    expect(body.scrollTop).toBe(700);
  });
});

describe("tabs and roster", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("closes a tab without toggling it, and toggles from the cell", () => {
    const hub = fakeHub({ tabs: [tab(DANA, { label: "Dana Doctor", unread: 2 })], online: new Set([DANA]) });
    showDock(hub);
    const strip = screen.getByRole("region", { name: "Chat tabs" });
    const cell = within(strip).getByTitle("Expand chat");
    expect([cell.closest(".chat-tab")!.className, cell.querySelector(".chat-tab__badge")!.textContent]).toEqual(["chat-tab is-min", "2"]);
    expect(cell.querySelector(".chat-tab__dot.is-online")).not.toBeNull();
    fireEvent.click(within(strip).getByRole("button", { name: "Close chat" }));
    expect(hub.closeTab).toHaveBeenCalledWith(DANA);
    expect(hub.toggleMinimize).not.toHaveBeenCalled();
    fireEvent.click(cell);
    expect(hub.toggleMinimize).toHaveBeenCalledWith(DANA);
  });

  it("places the roster 280px from the right edge when anchored closer, and opens threads from it", () => {
    vi.stubGlobal("innerWidth", 1_000);
    const hub = fakeHub({ rosterOpen: true, online: new Set([DANA]), tabs: [tab(BROADCAST_THREAD, { unread: 3 })] });
    showDock(hub, { x: 900, y: 50 });
    const roster = screen.getByRole("menu", { name: "Chat" });
    expect([roster.style.left, roster.style.top]).toEqual(["720px", "50px"]);
    const rows = within(roster).getAllByRole("menuitem");
    expect(rows.map((row) => row.textContent)).toEqual(["Dana Doctordoctor", "Nora Nursenurse", "#All staff3"]);
    expect(rows.map((row) => row.querySelector(".chat-roster__dot")?.getAttribute("title") ?? null)).toEqual(["Online", "Offline", null]);
    fireEvent.click(rows[2]!);
    expect(hub.openThread).toHaveBeenCalledWith(BROADCAST_THREAD, "# All staff");
    expect(hub.closeRoster).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(document.body);
    expect(hub.closeRoster).toHaveBeenCalledTimes(3);
  });
});
