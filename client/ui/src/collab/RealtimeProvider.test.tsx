import { act, render } from "@testing-library/react";
import { StrictMode, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ServicesProvider } from "../shared/services";
import type { ChatHistoryMessage } from "../services/rest/wire";
import { chatFrame, chatMessage, DANA, ME, NORA, PEERS } from "../testSupport/chat";
import { socketFactory } from "../testSupport/fakeSocket";
import type { RestAnswers } from "../testSupport/fakeRestApi";
import { servicesForTest } from "../testSupport/services";
import { RealtimeProvider } from "./RealtimeProvider";
import { BROADCAST_THREAD, useRealtime, type RealtimeHub } from "../shared/realtimeContext";

interface Setup {
  answers?: RestAnswers;
  strict?: boolean;
  focused?: boolean;
}

function mountHub({ answers = {}, strict = false, focused = true }: Setup = {}) {
  const sockets = socketFactory();
  const history: ChatHistoryMessage[][] = [];
  const { services, callsOf } = servicesForTest({
    openRealtime: () => sockets.open(),
    listPeers: () => PEERS,
    markChatRead: () => ({ ok: true }),
    chatHistory: () => history.shift() ?? [],
    ...answers,
  });
  const fireToast = vi.fn();
  const hub: { current: RealtimeHub | null } = { current: null };
  function Probe() {
    hub.current = useRealtime();
    return null;
  }
  const tree = (enabled: boolean): ReactNode => (
    <ServicesProvider services={services}>
      <RealtimeProvider enabled={enabled} currentUserId={ME} fireToast={fireToast} windowFocused={() => focused}>
        <Probe />
      </RealtimeProvider>
    </ServicesProvider>
  );
  const view = render(strict ? <StrictMode>{tree(true)}</StrictMode> : tree(true));
  return {
    sockets,
    history,
    callsOf,
    fireToast,
    hub: () => hub.current!,
    rerender: (enabled: boolean) => view.rerender(tree(enabled)),
    unmount: () => view.unmount(),
  };
}

/** Lets the provider's start, the facade's replies and React's updates run. */
const settle = () => act(async () => {
  for (let round = 0; round < 5; round += 1) await Promise.resolve();
});

async function connected(setup: Setup = {}) {
  const mounted = mountHub(setup);
  await settle();
  act(() => mounted.sockets.last().serverOpens());
  return mounted;
}

const row = (overrides: Partial<ChatHistoryMessage>): ChatHistoryMessage => chatMessage(overrides) as ChatHistoryMessage;

let consoleLines: string[];
beforeEach(() => {
  consoleLines = [];
  for (const level of ["error", "warn", "info", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void consoleLines.push(args.join(" ")));
  }
});
afterEach(() => vi.useRealTimers());

describe("connecting", () => {
  it("opens one socket under strict mode, loads the peers, and goes idle with everything emptied when disabled", async () => {
    const mounted = await connected({ strict: true });
    expect(mounted.sockets.sockets).toHaveLength(1);
    expect(mounted.hub().status).toBe("open");
    expect(mounted.hub().peers).toEqual(PEERS);
    act(() => mounted.sockets.last().serverSends({ type: "welcome", online: [{ user_id: DANA, display_name: "Dana Doctor" }] }));
    act(() => mounted.sockets.last().serverSends(chatFrame(chatMessage())));
    expect(mounted.hub().online.has(DANA)).toBe(true);

    mounted.rerender(false);
    await settle();
    const hub = mounted.hub();
    expect(hub.status).toBe("idle");
    expect([hub.online.size, hub.peers.length, hub.messagesByThread.size, hub.tabs.length]).toEqual([0, 0, 0, 0]);
    expect(mounted.sockets.last().closedByPage).toBe(true);
  });

  it("asks for the peers again when someone unknown comes online, and forgets who is online on a close", async () => {
    const mounted = await connected();
    const before = mounted.callsOf("listPeers").length;
    act(() => mounted.sockets.last().serverSends({ type: "presence.joined", user_id: DANA, display_name: "Dana Doctor" }));
    await settle();
    expect(mounted.callsOf("listPeers")).toHaveLength(before);
    act(() => mounted.sockets.last().serverSends({ type: "presence.joined", user_id: "u-new", display_name: "Nell New" }));
    await settle();
    expect(mounted.callsOf("listPeers")).toHaveLength(before + 1);
    act(() => mounted.sockets.last().serverCloses());
    expect(mounted.hub().online.size).toBe(0);
    expect(mounted.hub().status).toBe("closed");
  });

  it("sends chat.send frames only, and only while open", async () => {
    const mounted = await connected();
    act(() => mounted.hub().sendText(NORA, "  hello  "));
    act(() => mounted.hub().sendText(BROADCAST_THREAD, "all of you"));
    act(() => mounted.hub().sendText(NORA, "   "));
    expect(mounted.sockets.last().sentFrames()).toEqual([
      { type: "chat.send", to: NORA, body: "hello" },
      { type: "chat.send", to: null, body: "all of you" },
    ]);
    act(() => mounted.sockets.last().serverCloses());
    act(() => mounted.hub().sendText(NORA, "SMITH, John has a fever"));
    expect(mounted.sockets.sockets.flatMap((socket) => socket.sent)).toHaveLength(2);
    expect(consoleLines).toContain("[realtime.sendText] ws not open; dropping {status=closed, threadKey=u-nora}");
  });

  it("fails inside no provider with a message naming the hook and the provider", () => {
    function Lonely() {
      useRealtime();
      return null;
    }
    expect(() => render(<Lonely />)).toThrow(/useRealtime.*RealtimeProvider/);
  });
});

describe("history", () => {
  it("asks the server per thread, merges by send time with held messages, and marks a thread only on success", async () => {
    const failing = { fail: true };
    const pages: (ChatHistoryMessage[] | typeof failing)[] = [];
    const mounted = await connected({
      answers: {
        chatHistory: () => {
          const page = pages.shift() ?? [];
          if ("fail" in page) throw new Error("offline");
          return page;
        },
      },
    });
    // The message opens Dana's tab and asks for the thread's history, which fails.
    pages.push(failing);
    const live = chatMessage({ id: "live", sent_at: "2026-12-15T08:00:05.000000+00:00" });
    act(() => mounted.sockets.last().serverSends(chatFrame(live)));
    await settle();
    pages.push([
      row({ id: "old-b", sent_at: "2026-12-15T08:00:02.000000+00:00" }),
      row({ id: "old-a", sent_at: "2026-12-15T08:00:01.000000+00:00" }),
      row({ id: "old-a", sent_at: "2026-12-15T08:00:01.000000+00:00" }),
    ]);
    await act(async () => mounted.hub().openThread(DANA, "Dana Doctor"));
    await settle();
    await act(async () => mounted.hub().openThread(DANA, "Dana Doctor"));
    await act(async () => mounted.hub().openThread(BROADCAST_THREAD, "# All staff"));
    await settle();

    expect(mounted.hub().messagesByThread.get(DANA)!.map((message) => message.id)).toEqual(["old-a", "old-b", "live"]);
    expect(mounted.callsOf("chatHistory").map((call) => call.args)).toEqual([[{ with: DANA, limit: 100 }], [{ with: DANA, limit: 100 }], []]);
  });

  it("gives a tab opened by someone's message the earlier messages, once, before it is marked read", async () => {
    const mounted = await connected();
    mounted.history.push([
      row({ id: "before-1", body: "shared this morning", sent_at: "2026-12-15T07:00:01.000000+00:00" }),
      row({ id: "before-2", sent_at: "2026-12-15T07:00:02.000000+00:00" }),
    ]);
    act(() => mounted.sockets.last().serverSends(chatFrame(chatMessage({ id: "new-1", sent_at: "2026-12-15T08:00:01.000000+00:00" }))));
    act(() => mounted.sockets.last().serverSends(chatFrame(chatMessage({ id: "new-2", sent_at: "2026-12-15T08:00:02.000000+00:00" }))));
    await settle();
    expect(mounted.hub().tabs.map((open) => open.threadKey)).toEqual([DANA]);
    expect(mounted.hub().messagesByThread.get(DANA)!.map((message) => message.id)).toEqual(["before-1", "before-2", "new-1", "new-2"]);
    // Two messages while the first request was out still ask only once; expanding the tab asks no more.
    await act(async () => mounted.hub().openThread(DANA, "Dana Doctor"));
    await settle();
    expect(mounted.callsOf("chatHistory").map((call) => call.args)).toEqual([[{ with: DANA, limit: 100 }]]);
  });

  it("fetches every loaded thread again after a reconnect, so messages sent meanwhile appear", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const mounted = await connected();
    mounted.history.push([row({ id: "first", sent_at: "2026-12-15T08:00:01.000000+00:00" })]);
    await act(async () => mounted.hub().openThread(DANA, "Dana Doctor"));
    await settle();
    act(() => mounted.sockets.last().serverCloses());
    mounted.history.push([
      row({ id: "first", sent_at: "2026-12-15T08:00:01.000000+00:00" }),
      row({ id: "missed", body: "missed you", sent_at: "2026-12-15T08:00:07.000000+00:00" }),
    ]);
    act(() => void vi.advanceTimersByTime(1_000));
    act(() => mounted.sockets.last().serverOpens());
    await settle();
    expect(mounted.callsOf("chatHistory")).toHaveLength(2);
    expect(mounted.hub().messagesByThread.get(DANA)!.map((message) => message.id)).toEqual(["first", "missed"]);
  });
});

describe("read marks", () => {
  it("posts a mark only for a newer unread message from someone else, null for all staff", async () => {
    const mounted = await connected();
    const first = chatMessage({ id: "d1" });
    act(() => mounted.sockets.last().serverSends(chatFrame(first)));
    act(() => mounted.sockets.last().serverSends(chatFrame(chatMessage({ id: "mine", from_user_id: ME, from_display_name: "Me", to_user_id: DANA }))));
    act(() => mounted.hub().markRead(DANA));
    act(() => mounted.hub().markRead(DANA));
    act(() => mounted.sockets.last().serverSends(chatFrame(chatMessage({ id: "d2" }))));
    act(() => mounted.hub().markRead(DANA));
    act(() => mounted.sockets.last().serverSends(chatFrame(chatMessage({ id: "b1", from_user_id: NORA, to_user_id: null }))));
    act(() => mounted.hub().markRead(BROADCAST_THREAD));
    act(() => mounted.hub().markRead(NORA));
    await settle();
    expect(mounted.callsOf("markChatRead").map((call) => call.args)).toEqual([
      [DANA, "d1"],
      [DANA, "d2"],
      [null, "b1"],
    ]);
  });
});

describe("frames", () => {
  it("tells note listeners of others' changes, per note first, and never of the user's own", async () => {
    const mounted = await connected();
    const heard: string[] = [];
    const offNote = mounted.hub().subscribeNoteUpdated("n-1", (notice) => heard.push(`note ${notice.by_display_name}`));
    mounted.hub().subscribeAnyNoteUpdated((notice) => heard.push(`any ${notice.note_id} ${notice.title}`));
    const frame = { type: "note.updated", note_id: "n-1", by_user_id: DANA, updated_at: "t" };
    act(() => mounted.sockets.last().serverSends(frame));
    act(() => mounted.sockets.last().serverSends({ ...frame, by_user_id: ME }));
    offNote();
    act(() => mounted.sockets.last().serverSends({ ...frame, title: "Visit" }));
    expect(heard).toEqual(["note Someone", "any n-1 ", "any n-1 Visit"]);
  });

  it.each<{ name: string; from: string; kind: "text" | "share"; target: "note" | "notebook" | null; heard: number }>([
    { name: "a docket shared with the user", from: DANA, kind: "share", target: "notebook", heard: 1 },
    { name: "a note shared with the user", from: DANA, kind: "share", target: "note", heard: 0 },
    { name: "the user's own share", from: ME, kind: "share", target: "notebook", heard: 0 },
    { name: "a plain message", from: DANA, kind: "text", target: null, heard: 0 },
  ])("tells docket listeners of $name: $heard", async ({ from, kind, target, heard }) => {
    const mounted = await connected();
    let told = 0;
    mounted.hub().subscribeNotebookAppeared(() => (told += 1));
    const message = chatMessage({
      from_user_id: from,
      to_user_id: from === ME ? DANA : ME,
      kind,
      shared_target_kind: target,
      shared_target_id: target === null ? null : "7",
      shared_target_name: target === null ? null : "SMITH, John",
    });
    act(() => mounted.sockets.last().serverSends(chatFrame(message)));
    expect(told).toBe(heard);
  });

  it.each([
    { name: "a docket someone else created", by: DANA, heard: 1 },
    { name: "the user's own new docket", by: ME, heard: 0 },
  ])("tells docket listeners of $name: $heard", async ({ by, heard }) => {
    const mounted = await connected();
    let told = 0;
    const off = mounted.hub().subscribeNotebookAppeared(() => (told += 1));
    act(() => mounted.sockets.last().serverSends({ type: "notebook.created", notebook_id: "27", by_user_id: by, by_display_name: "Dana Doctor" }));
    off();
    act(() => mounted.sockets.last().serverSends({ type: "notebook.created", notebook_id: "28", by_user_id: DANA }));
    expect(told).toBe(heard);
  });

  it("notifies from the tabs as last drawn, and logs lengths and codes, never text", async () => {
    const mounted = await connected();
    const secret = "SMITH, John has a fever";
    act(() => mounted.sockets.last().serverSends(chatFrame(chatMessage({ body: secret }))));
    // Once the user has expanded the tab (and the window has the focus) the next one stays quiet.
    act(() => mounted.hub().toggleMinimize(DANA));
    act(() => mounted.sockets.last().serverSends(chatFrame(chatMessage({ body: "second" }))));
    expect(mounted.fireToast.mock.calls.map(([notice]) => notice)).toEqual([{ title: "Dana Doctor", body: secret }]);

    act(() => mounted.sockets.last().serverSends(`not json ${secret}`));
    act(() => mounted.sockets.last().serverSends({ type: "error", code: "bad_request", message: `message too long: ${secret}` }));
    expect(consoleLines).toContain(`[realtime.handleEvent] non-JSON frame {length=${`not json ${secret}`.length}}`);
    expect(consoleLines).toContain("[realtime.serverError] bad_request");
    expect(consoleLines.filter((line) => line.includes("SMITH"))).toEqual([]);
  });
});
