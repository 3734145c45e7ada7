// A chat frame changes the hub's state; the workspace only listens to the
// hub's commands and must not be drawn again for it. MainView's draws are
// counted through the one hook it calls once per draw, the toast slot.

import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { RealtimeProvider } from "../collab/RealtimeProvider";
import { ServicesProvider } from "../shared/services";
import { chatFrame, chatMessage, DANA, ME, PEERS } from "../testSupport/chat";
import { socketFactory } from "../testSupport/fakeSocket";
import { makeNotebook, makeUser } from "../testSupport/records";
import { servicesForTest } from "../testSupport/services";
import { MainView } from "./MainView";

const draws = vi.hoisted(() => ({ count: 0 }));
vi.mock("./useToastSlot", async (importOriginal) => {
  const original = await importOriginal<typeof import("./useToastSlot")>();
  return {
    ...original,
    useToastSlot: () => {
      draws.count += 1;
      return original.useToastSlot();
    },
  };
});

const settle = () =>
  act(async () => {
    for (let round = 0; round < 10; round += 1) await Promise.resolve();
  });

beforeEach(() => {
  for (const level of ["error", "warn", "info", "debug"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

it("draws MainView again for no chat frame, while the chat's top-bar button follows them", async () => {
  const sockets = socketFactory();
  const { services } = servicesForTest(
    {
      openRealtime: () => sockets.open(),
      listPeers: () => PEERS,
      chatHistory: () => [],
      markChatRead: () => ({ ok: true }),
      listNotebooks: () => [makeNotebook({ id: 1, name: "Clinic" })],
      listTags: () => [],
      listTemplates: () => [],
      listRecentNotes: () => [],
      listNotesInNotebook: () => ({ notes: [], total: 0 }),
    },
    { session: { token: "tok-1", user: makeUser({ id: ME }) } },
  );
  render(
    <ServicesProvider services={services}>
      <RealtimeProvider enabled currentUserId={ME} fireToast={() => undefined} windowFocused={() => true}>
        <MainView user={makeUser({ id: ME })} serverUrl="http://clinic.test:8443" onLocked={() => undefined} />
      </RealtimeProvider>
    </ServicesProvider>,
  );
  await settle();
  act(() => sockets.last().serverOpens());
  await settle();

  const before = draws.count;
  const frames = 5;
  for (let index = 0; index < frames; index += 1) {
    act(() => sockets.last().serverSends(chatFrame(chatMessage({ id: `m-${index}`, from_user_id: DANA, to_user_id: ME, body: `hello ${index}` }))));
  }
  await settle();
  expect(draws.count - before).toBe(0);
  // The frames did arrive: the top bar's chat button counts them as unread.
  expect(screen.getByRole("button", { name: /Chat/ }).textContent).toContain(String(frames));
});
