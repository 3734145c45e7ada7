import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { socketFactory } from "../testSupport/fakeSocket";
import { backoffDelay } from "./backoff";
import { RealtimeConnection, type ConnectionDeps } from "./connection";
import type { RealtimeStatus } from "../shared/realtimeContext";

function connectionWith(open?: ConnectionDeps["open"]) {
  const factory = socketFactory();
  const statuses: RealtimeStatus[] = [];
  const logs: string[] = [];
  const log = (level: string) => (target: string, message: string) => logs.push(`${level} ${target} ${message}`);
  const opened = vi.fn();
  const closed = vi.fn();
  const texts: string[] = [];
  const connection = new RealtimeConnection({
    open: open ?? factory.open,
    onStatus: (status) => statuses.push(status),
    onText: (text) => texts.push(text),
    onOpen: opened,
    onClosed: closed,
    logger: { error: log("error"), warn: log("warn"), info: log("info") },
  });
  return { connection, factory, statuses, logs, opened, closed, texts };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("back-off", () => {
  it.each([
    [1, 1_000],
    [2, 2_000],
    [3, 4_000],
    [4, 8_000],
    [5, 16_000],
    [6, 30_000],
    [7, 30_000],
    [8, 30_000],
  ])("attempt %i waits %i ms", (attempt, ms) => {
    expect(backoffDelay(attempt)).toBe(ms);
  });

  it("waits 1, 2, 4, 8, 16, 30, 30 s between refused sockets and starts over after an open", () => {
    const { connection, factory, statuses } = connectionWith();
    connection.enable();
    expect(factory.sockets).toHaveLength(1);
    expect(statuses).toEqual(["connecting"]);
    const waits: number[] = [];
    for (let round = 0; round < 7; round += 1) {
      factory.last().serverCloses();
      const before = factory.sockets.length;
      let waited = 0;
      while (factory.sockets.length === before) {
        vi.advanceTimersByTime(500);
        waited += 500;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]);
    expect(statuses.slice(0, 4)).toEqual(["connecting", "closed", "reconnecting", "closed"]);

    factory.last().serverOpens();
    expect(connection.currentStatus).toBe("open");
    factory.last().serverCloses();
    vi.advanceTimersByTime(999);
    expect(factory.sockets).toHaveLength(8);
    vi.advanceTimersByTime(1);
    expect(factory.sockets).toHaveLength(9);
    expect(connection.currentStatus).toBe("reconnecting");
  });

  it("keeps one pending reconnect at most", () => {
    const { connection, factory } = connectionWith();
    connection.enable();
    factory.last().serverCloses();
    // A second close report (a socket reporting twice) schedules nothing more.
    factory.last().onclose?.({ code: 1006, reason: "" } as CloseEvent);
    connection.enable();
    expect(factory.sockets).toHaveLength(2);
    vi.advanceTimersByTime(60_000);
    expect(factory.sockets).toHaveLength(2);
  });

  it("makes no attempt after shutdown, also from the close event of the socket it shut down", async () => {
    const { connection, factory, statuses } = connectionWith();
    connection.enable();
    factory.last().serverOpens();
    connection.shutdown();
    expect(factory.last().closedByPage).toBe(true);
    await Promise.resolve();
    vi.advanceTimersByTime(120_000);
    expect(factory.sockets).toHaveLength(1);
    expect(statuses[statuses.length - 1]).toBe("idle");

    // A pending reconnect is cancelled as well.
    connection.enable();
    factory.last().serverCloses();
    connection.shutdown();
    connection.shutdown();
    vi.advanceTimersByTime(120_000);
    expect(factory.sockets).toHaveLength(2);
  });

  it("treats a throwing open as a closed socket and tries again", () => {
    let fail = true;
    const factory = socketFactory();
    const { connection, statuses, logs } = connectionWith(() => {
      if (fail) throw new Error("SyntaxError: bad URL");
      return factory.open();
    });
    connection.enable();
    expect(statuses).toEqual(["connecting", "closed"]);
    expect(logs).toContain("error realtime.connect open failed");
    fail = false;
    vi.advanceTimersByTime(1_000);
    expect(factory.sockets).toHaveLength(1);
    expect(statuses[statuses.length - 1]).toBe("reconnecting");
  });
});

describe("the socket's events", () => {
  it("passes text frames on, reports opens and closes, and sends only while open", () => {
    const { connection, factory, opened, closed, texts, logs } = connectionWith();
    connection.enable();
    expect(connection.send("early")).toBe("not-open");
    const socket = factory.last();
    socket.serverOpens();
    expect(opened).toHaveBeenCalledTimes(1);
    socket.serverSends({ type: "pong" });
    socket.onmessage?.({ data: new ArrayBuffer(2) } as MessageEvent);
    expect(texts).toEqual(['{"type":"pong"}']);
    expect(connection.send("hello")).toBe("sent");
    expect(socket.sent).toEqual(["hello"]);
    socket.onerror?.(new Event("error"));
    socket.serverCloses(1006, "gone");
    expect(closed).toHaveBeenCalledTimes(1);
    expect(logs).toEqual(["info realtime websocket open", "warn realtime websocket error", "info realtime websocket closed"]);
    expect(connection.send("late")).toBe("not-open");
  });
});
