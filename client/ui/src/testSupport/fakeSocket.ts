// A stand-in for the realtime WebSocket: the test opens, feeds and closes it,
// and reads what the page sent.

import type { SocketLike } from "../collab/connection";

export class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closedByPage = false;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;

  send(data: string): void {
    if (this.readyState !== 1) throw new Error("InvalidStateError: not open");
    this.sent.push(data);
  }

  /** The page closes it: as a browser does, the close event follows. */
  close(): void {
    this.closedByPage = true;
    this.readyState = 3;
    queueMicrotask(() => this.onclose?.({ code: 1005, reason: "" } as CloseEvent));
  }

  serverOpens(): void {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }

  serverSends(frame: unknown): void {
    const data = typeof frame === "string" ? frame : JSON.stringify(frame);
    this.onmessage?.({ data } as MessageEvent);
  }

  serverCloses(code = 1006, reason = ""): void {
    this.readyState = 3;
    this.onclose?.({ code, reason } as CloseEvent);
  }

  sentFrames(): unknown[] {
    return this.sent.map((text) => JSON.parse(text));
  }
}

/** Every socket the page opened, newest last; `open` is what the connection calls. */
export function socketFactory() {
  const sockets: FakeSocket[] = [];
  return {
    sockets,
    open: () => {
      const socket = new FakeSocket();
      sockets.push(socket);
      return socket;
    },
    last: () => {
      const socket = sockets[sockets.length - 1];
      if (!socket) throw new Error("no socket was opened");
      return socket;
    },
  };
}
