// The one realtime socket and its life: open, reconnect with back-off, shut
// down. Opening the socket and the timers are handed in, so the whole life
// runs under a test's fake socket and fake clock.
//
// Only the current socket's events count: a socket that was shut down (or
// replaced) may still report its close, and that report must neither change
// the status nor start another attempt.

import { backoffDelay } from "./backoff";
import type { RealtimeStatus } from "../shared/realtimeContext";

/** What the connection needs of a WebSocket. */
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
}

/** WebSocket.OPEN, without needing the global in tests. */
const SOCKET_OPEN = 1;

export interface ConnectionLogger {
  error(target: string, message: string, ...values: unknown[]): void;
  warn(target: string, message: string, ...values: unknown[]): void;
  info(target: string, message: string, ...values: unknown[]): void;
}

export interface ConnectionDeps {
  open(): SocketLike;
  onStatus(status: RealtimeStatus): void;
  /** A text frame from the server. */
  onText(text: string): void;
  /** The socket is open (again). */
  onOpen(): void;
  /** The socket closed; the hub forgets who is online. */
  onClosed(): void;
  logger: ConnectionLogger;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export type SendResult = "sent" | "not-open";

export class RealtimeConnection {
  private socket: SocketLike | null = null;
  private attempts = 0;
  private timer: unknown = null;
  private enabled = false;
  private status: RealtimeStatus = "idle";
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;

  constructor(private readonly deps: ConnectionDeps) {
    this.setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer = deps.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  }

  get currentStatus(): RealtimeStatus {
    return this.status;
  }

  /** Starts (or keeps) the connection; a second call while running changes nothing. */
  enable(): void {
    this.enabled = true;
    this.connect();
  }

  /**
   * Closes the socket and cancels a pending attempt; nothing reconnects until
   * the next enable(). Idempotent. The status returns to "idle".
   */
  shutdown(): void {
    this.enabled = false;
    if (this.timer !== null) {
      this.clearTimer(this.timer);
      this.timer = null;
    }
    this.attempts = 0;
    const socket = this.socket;
    this.socket = null;
    if (socket !== null) {
      try {
        socket.close();
      } catch {
        // a socket that cannot even close is gone all the same
      }
    }
    this.setStatus("idle");
  }

  /** Sends one text frame on the open socket; a throwing send is passed on. */
  send(text: string): SendResult {
    const socket = this.socket;
    if (socket === null || socket.readyState !== SOCKET_OPEN || this.status !== "open") return "not-open";
    socket.send(text);
    return "sent";
  }

  private setStatus(status: RealtimeStatus): void {
    if (this.status === status) return;
    this.status = status;
    this.deps.onStatus(status);
  }

  private connect(): void {
    if (!this.enabled || this.socket !== null) return;
    // A pending attempt is superseded by this one.
    if (this.timer !== null) {
      this.clearTimer(this.timer);
      this.timer = null;
    }
    this.setStatus(this.attempts > 0 ? "reconnecting" : "connecting");
    let socket: SocketLike;
    try {
      socket = this.deps.open();
    } catch (failure) {
      this.deps.logger.error("realtime.connect", "open failed", failure instanceof Error ? failure.message : String(failure));
      this.setStatus("closed");
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.attempts = 0;
      this.setStatus("open");
      this.deps.logger.info("realtime", "websocket open");
      this.deps.onOpen();
    };
    socket.onmessage = (event: MessageEvent) => {
      if (this.socket !== socket) return;
      if (typeof event.data === "string") this.deps.onText(event.data);
    };
    socket.onerror = () => {
      if (this.socket !== socket) return;
      this.deps.logger.warn("realtime", "websocket error");
    };
    socket.onclose = (event: CloseEvent) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.deps.logger.info("realtime", "websocket closed", { code: event.code, reason: event.reason });
      this.setStatus("closed");
      this.deps.onClosed();
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (!this.enabled || this.timer !== null) return;
    this.attempts += 1;
    this.timer = this.setTimer(() => {
      this.timer = null;
      this.connect();
    }, backoffDelay(this.attempts));
  }
}
