import { describe, expect, it } from "vitest";

import { chatMessage, DANA, ME, NORA, PEERS, tab } from "../testSupport/chat";
import { readFrame } from "./frames";
import { hubReducer, initialHubState, noticeFor, readThreadKeyOf, threadKeyOf, type HubAction, type HubState } from "./hubReducer";
import { BROADCAST_THREAD, type ChatMessage, type ChatTab } from "../shared/realtimeContext";

const run = (actions: HubAction[], from: HubState = initialHubState) => actions.reduce(hubReducer, from);
const receive = (message: ChatMessage, own = false): HubAction => ({
  type: "chatMsg",
  threadKey: threadKeyOf(message.from_user_id, message.to_user_id, ME),
  message,
  own,
});
const withTabs = (tabs: ChatTab[]): HubState => ({ ...initialHubState, peers: PEERS, tabs });

describe("thread keys", () => {
  it.each([
    ["to all staff", DANA, null, BROADCAST_THREAD],
    ["to me", DANA, ME, DANA],
    ["my own to a peer", ME, NORA, NORA],
    ["between two others", DANA, NORA, BROADCAST_THREAD],
  ])("a message %s", (_case, from, to, key) => {
    expect(threadKeyOf(from, to, ME)).toBe(key);
  });

  it.each([
    ["the all-staff thread", DANA, null, BROADCAST_THREAD],
    ["my own mark", ME, DANA, DANA],
    ["a peer's mark", DANA, ME, DANA],
  ])("a read mark of %s", (_case, by, withUser, key) => {
    expect(readThreadKeyOf(by, withUser, ME)).toBe(key);
  });
});

describe("messages and tabs", () => {
  it("keeps one copy of a message delivered twice and counts it once", () => {
    const message = chatMessage();
    const state = run([receive(message), receive(message)], withTabs([]));
    expect(state.messagesByThread.get(DANA)).toEqual([message]);
    expect(state.tabs).toEqual([{ threadKey: DANA, isOpen: false, unread: 1, label: "Dana Doctor" }]);
  });

  it("drops the oldest message with the 1,001st", () => {
    const messages = Array.from({ length: 1_001 }, (_, index) => chatMessage({ id: `k-${index}` }));
    const state = run(messages.map((message) => receive(message)));
    const held = state.messagesByThread.get(DANA)!;
    expect(held).toHaveLength(1_000);
    expect(held[0]!.id).toBe("k-1");
    expect(held[999]!.id).toBe("k-1000");
  });

  it.each<[string, ChatTab[], ChatMessage, boolean, ChatTab[]]>([
    ["an own message opens no tab", [], chatMessage({ from_user_id: ME, to_user_id: DANA }), true, []],
    [
      "another's opens a minimised tab in front",
      [tab(NORA)],
      chatMessage(),
      false,
      [{ threadKey: DANA, isOpen: false, unread: 1, label: "Dana Doctor" }, tab(NORA)],
    ],
    [
      "a minimised tab moves to the front and counts",
      [tab(NORA), tab(DANA, { unread: 2, label: "Dana Doctor" })],
      chatMessage(),
      false,
      [tab(DANA, { unread: 3, label: "Dana Doctor" }), tab(NORA)],
    ],
    [
      "an expanded tab moves to the front without counting",
      [tab(NORA), tab(DANA, { isOpen: true, label: "Dana Doctor" })],
      chatMessage(),
      false,
      [tab(DANA, { isOpen: true, label: "Dana Doctor" }), tab(NORA)],
    ],
    [
      "an own message moves its tab without counting",
      [tab(NORA), tab(DANA, { label: "Dana Doctor" })],
      chatMessage({ from_user_id: ME, to_user_id: DANA }),
      true,
      [tab(DANA, { label: "Dana Doctor" }), tab(NORA)],
    ],
    [
      "the all-staff tab keeps its own label",
      [],
      chatMessage({ to_user_id: null }),
      false,
      [tab(BROADCAST_THREAD, { unread: 1, label: "# All staff" })],
    ],
    [
      "an unknown sender's tab takes the sender's name",
      [],
      chatMessage({ from_user_id: "u-new", from_display_name: "Nell New" }),
      false,
      [tab("u-new", { unread: 1, label: "Nell New" })],
    ],
  ])("%s", (_case, tabs, message, own, expected) => {
    expect(run([receive(message, own)], withTabs(tabs)).tabs).toEqual(expected);
  });

  it.each<[string, ChatTab[], string[]]>([
    [
      "drops the last quiet minimised tab",
      [tab("a"), tab("b", { unread: 1 }), tab("c"), tab("d", { isOpen: true }), tab("e", { unread: 2 }), tab("f", { unread: 1 })],
      [DANA, "a", "b", "d", "e", "f"],
    ],
    [
      "drops the last tab when none is quiet",
      [tab("a", { isOpen: true }), tab("b", { unread: 1 }), tab("c", { isOpen: true }), tab("d", { unread: 1 }), tab("e", { isOpen: true }), tab("f", { unread: 4 })],
      [DANA, "a", "b", "c", "d", "e"],
    ],
    ["keeps every tab below the cap", [tab("a"), tab("b")], [DANA, "a", "b"]],
  ])("a seventh tab %s", (_case, tabs, keys) => {
    const byMessage = run([receive(chatMessage())], withTabs(tabs));
    const byOpening = run([{ type: "openThread", threadKey: DANA, label: "Dana" }], withTabs(tabs));
    expect(byMessage.tabs.map((entry) => entry.threadKey)).toEqual(keys);
    expect(byOpening.tabs.map((entry) => entry.threadKey)).toEqual(keys);
  });

  it("opens, minimises and closes tabs", () => {
    const full = [tab("a"), tab("b"), tab("c"), tab("d"), tab("e"), tab(DANA, { unread: 3 })];
    let state = run([{ type: "openThread", threadKey: DANA, label: "Dr Dana" }], withTabs(full));
    // An existing tab is moved, not capped against.
    expect(state.tabs.map((entry) => entry.threadKey)).toEqual([DANA, "a", "b", "c", "d", "e"]);
    expect(state.tabs[0]).toEqual({ threadKey: DANA, isOpen: true, unread: 0, label: "Dr Dana" });

    state = run([{ type: "toggleMinimize", threadKey: DANA }, receive(chatMessage()), receive(chatMessage())], state);
    expect(state.tabs[0]).toMatchObject({ isOpen: false, unread: 2 });
    state = run([{ type: "toggleMinimize", threadKey: DANA }], state);
    expect(state.tabs[0]).toMatchObject({ isOpen: true, unread: 0 });

    state = run([{ type: "closeTab", threadKey: DANA }], state);
    expect(state.tabs.some((entry) => entry.threadKey === DANA)).toBe(false);
    expect(state.messagesByThread.get(DANA)).toHaveLength(2);
  });

  it("relabels direct tabs when the peers arrive, leaving the all-staff tab and unknown peers", () => {
    const state = run(
      [{ type: "peers", peers: [{ id: DANA, display_name: "Dana D. Doctor", role: "doctor" }] }],
      withTabs([tab(DANA, { label: "Dana Doctor" }), tab(BROADCAST_THREAD, { label: "# All staff" }), tab("u-x", { label: "Chat" })]),
    );
    expect(state.tabs.map((entry) => entry.label)).toEqual(["Dana D. Doctor", "# All staff", "Chat"]);
  });
});

describe("read marks", () => {
  it("marks messages up to the time by text comparison, never the reader's own", () => {
    const early = chatMessage({ from_user_id: ME, to_user_id: null, sent_at: "2026-12-15T08:00:01.000000+00:00" });
    const fromReader = chatMessage({ from_user_id: DANA, to_user_id: null, sent_at: "2026-12-15T08:00:02.000000+00:00" });
    const other = chatMessage({ from_user_id: NORA, to_user_id: null, sent_at: "2026-12-15T08:00:03.000000+00:00" });
    const later = chatMessage({ from_user_id: ME, to_user_id: null, sent_at: "2026-12-15T08:00:09.000000+00:00" });
    const upTo = "2026-12-15T08:00:03.000000+00:00";
    const state = run([
      ...[early, fromReader, other, later].map((message) => receive(message, message.from_user_id === ME)),
      { type: "chatRead", threadKey: BROADCAST_THREAD, byUserId: DANA, upToSentAt: upTo },
    ]);
    expect(state.messagesByThread.get(BROADCAST_THREAD)!.map((message) => message.read_at)).toEqual([upTo, null, upTo, null]);
  });
});

describe("notifications", () => {
  const direct = chatMessage({ body: "x".repeat(150) });
  const notebookShare = chatMessage({ kind: "share", shared_target_kind: "notebook", shared_target_id: "4", shared_target_name: "SMITH, John" });
  const noteShare = chatMessage({ kind: "share", shared_target_kind: "note", shared_target_id: "n-1", shared_target_name: null });

  it.each<[string, ChatMessage, ChatTab[], boolean, { title: string; body: string } | null]>([
    ["a direct message to an expanded tab in a focused window", direct, [tab(DANA, { isOpen: true })], true, null],
    ["a direct message in an unfocused window", direct, [tab(DANA, { isOpen: true })], false, { title: "Dana Doctor", body: "x".repeat(140) }],
    ["a direct message to a minimised tab", direct, [tab(DANA)], true, { title: "Dana Doctor", body: "x".repeat(140) }],
    ["a direct message without a tab", direct, [], true, { title: "Dana Doctor", body: "x".repeat(140) }],
    ["a docket share", notebookShare, [], true, { title: "Dana Doctor shared a docket", body: "SMITH, John" }],
    ["a note share without a name", noteShare, [], true, { title: "Dana Doctor shared a note", body: "(missing title)" }],
    ["an all-staff message", chatMessage({ to_user_id: null }), [], false, null],
    ["my own message", chatMessage({ from_user_id: ME, to_user_id: DANA }), [], false, null],
  ])("%s", (_case, message, tabs, focused, expected) => {
    const key = threadKeyOf(message.from_user_id, message.to_user_id, ME);
    expect(noticeFor(message, ME, tabs, key, focused)).toEqual(expected);
  });
});

describe("frames", () => {
  it.each<[string, string, unknown]>([
    ["not JSON", "{nope", { type: "notJson" }],
    ["a JSON array", "[1,2]", { type: "ignored" }],
    ["a JSON number", "42", { type: "ignored" }],
    ["an unknown type", '{"type":"presence.ping"}', { type: "ignored" }],
    ["a welcome without its list", '{"type":"welcome"}', { type: "welcome", online: [] }],
    ["an error without a code", '{"type":"error","message":"body cannot be empty"}', { type: "serverError", code: "?" }],
    [
      "a note change without name or title",
      '{"type":"note.updated","note_id":"n-1","by_user_id":"u-dana","updated_at":"t"}',
      { type: "noteUpdated", notice: { note_id: "n-1", by_user_id: DANA, by_display_name: "Someone", updated_at: "t", title: "" } },
    ],
    ["a new docket", '{"type":"notebook.created","notebook_id":"27","by_user_id":"u-dana"}', { type: "notebookCreated", notebookId: "27", byUserId: DANA }],
    ["a new docket with a numeric id", '{"type":"notebook.created","notebook_id":27,"by_user_id":"u-dana"}', { type: "ignored" }],
  ])("reads %s", (_case, raw, event) => {
    expect(readFrame(raw)).toEqual(event);
  });

  it("reads a chat message with the defaults for missing members", () => {
    const event = readFrame(JSON.stringify({ type: "chat.msg", id: "m-9", from: { user_id: DANA, display_name: "Dana Doctor" }, to: ME, body: "hi", sent_at: "s" }));
    expect(event).toEqual({
      type: "chatMsg",
      to: ME,
      message: {
        id: "m-9",
        from_user_id: DANA,
        from_display_name: "Dana Doctor",
        to_user_id: ME,
        body: "hi",
        sent_at: "s",
        kind: "text",
        shared_target_kind: null,
        shared_target_id: null,
        shared_target_name: null,
        read_at: null,
      },
    });
  });
});
