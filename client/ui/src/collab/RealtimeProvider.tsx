// The realtime hub: one socket to the server while someone is signed in,
// turned into who is online, the chat threads and tabs, and notices of notes
// other people changed and of dockets that newly concern the user. The
// decisions live in hubReducer.ts, the socket's life in connection.ts; this
// component binds them to the server and React.
//
// Log lines carry ids, counts and codes only: message bodies, names and
// titles are patient data as often as not.

import { useCallback, useEffect, useMemo, useReducer, useRef, type ReactNode } from "react";

import { useServices } from "../shared/services";
import { describeFailure } from "../services/logger";
import { RealtimeConnection, type SocketLike } from "./connection";
import { fromHistoryRow, readFrame } from "./frames";
import {
  HISTORY_PAGE,
  hubReducer,
  initialHubState,
  labelForThread as threadLabel,
  newestUnreadFromOthers,
  noticeFor,
  readThreadKeyOf,
  threadKeyOf,
  type DesktopNotice,
  type HubState,
} from "./hubReducer";
import { fireToast as fireDesktopToast } from "../shared/notifications";
import { BROADCAST_THREAD, RealtimeContext, type NoteUpdatedListener, type RealtimeCommands, type RealtimeHub } from "../shared/realtimeContext";

export interface RealtimeProviderProps {
  enabled: boolean;
  currentUserId: string | null;
  children: ReactNode;
  /** The desktop notification; the workstation's own unless a test hands in another. */
  fireToast?: (notice: DesktopNotice) => void | Promise<void>;
  /** Whether the window has the focus; document.hasFocus() unless a test hands in another. */
  windowFocused?: () => boolean;
}

export function RealtimeProvider({
  enabled,
  currentUserId,
  children,
  fireToast = fireDesktopToast,
  windowFocused = () => document.hasFocus(),
}: RealtimeProviderProps) {
  const { api, restApi, connection: serverConnection, logger } = useServices();
  const [state, dispatch] = useReducer(hubReducer, initialHubState);

  // What the handlers read: the state as last drawn, and the inputs of the last render.
  const drawn = useRef<HubState>(state);
  drawn.current = state;
  const latest = useRef({ currentUserId, fireToast, windowFocused });
  latest.current = { currentUserId, fireToast, windowFocused };

  const historyLoaded = useRef(new Set<string>());
  const historyLoading = useRef(new Set<string>());
  const lastReadMark = useRef(new Map<string, string>());
  const noteListeners = useRef(new Map<string, Set<NoteUpdatedListener>>());
  const anyNoteListeners = useRef(new Set<NoteUpdatedListener>());
  const notebookAppearedListeners = useRef(new Set<() => void>());

  const refreshPeers = useCallback(async () => {
    try {
      const peers = await api.listPeers();
      dispatch({ type: "peers", peers });
    } catch (failure) {
      logger.error("realtime.refreshPeers", "list peers failed", describeFailure(failure));
    }
  }, [api, logger]);

  const loadHistory = useCallback(
    async (threadKey: string) => {
      historyLoading.current.add(threadKey);
      try {
        const rows =
          threadKey === BROADCAST_THREAD
            ? await restApi.chatHistory(serverConnection())
            : await restApi.chatHistory(serverConnection(), { with: threadKey, limit: HISTORY_PAGE });
        const messages = (Array.isArray(rows) ? rows : [])
          .map((row) => fromHistoryRow(row as unknown as Record<string, unknown>))
          .filter((message) => message !== null);
        dispatch({ type: "history", threadKey, messages });
        historyLoaded.current.add(threadKey);
      } catch (failure) {
        logger.error("realtime.loadHistory", "failed", { threadKey, error: describeFailure(failure) });
      } finally {
        historyLoading.current.delete(threadKey);
      }
    },
    [restApi, serverConnection, logger],
  );

  const handleText = useCallback(
    (raw: string) => {
      const event = readFrame(raw);
      const me = latest.current.currentUserId;
      switch (event.type) {
        case "notJson":
          logger.warn("realtime.handleEvent", "non-JSON frame", { length: raw.length });
          return;
        case "welcome":
          dispatch({ type: "welcome", online: event.online });
          return;
        case "joined":
          dispatch({ type: "joined", userId: event.userId });
          if (!drawn.current.peers.some((peer) => peer.id === event.userId)) void refreshPeers();
          return;
        case "left":
          dispatch({ type: "left", userId: event.userId });
          return;
        case "chatMsg": {
          if (me === null) return;
          const { message } = event;
          const threadKey = threadKeyOf(message.from_user_id, event.to, me);
          const own = message.from_user_id === me;
          // Judged before the message is added: its own new tab never counts as expanded.
          const notice = noticeFor(message, me, drawn.current.tabs, threadKey, latest.current.windowFocused());
          dispatch({ type: "chatMsg", threadKey, message, own });
          // A docket given to this user appears in the sidebar now, not at the next refresh.
          if (!own && message.kind === "share" && message.shared_target_kind === "notebook") {
            for (const listener of [...notebookAppearedListeners.current]) listener();
          }
          // A tab a message opens shows what was said before it too, not just this one line.
          if (!historyLoaded.current.has(threadKey) && !historyLoading.current.has(threadKey)) void loadHistory(threadKey);
          if (notice !== null) void Promise.resolve(latest.current.fireToast(notice)).catch(() => undefined);
          return;
        }
        case "chatRead":
          if (me === null) return;
          dispatch({
            type: "chatRead",
            threadKey: readThreadKeyOf(event.byUserId, event.withUserId, me),
            byUserId: event.byUserId,
            upToSentAt: event.upToSentAt,
          });
          return;
        case "noteUpdated": {
          if (me === null || event.notice.by_user_id === me) return;
          for (const listener of [...(noteListeners.current.get(event.notice.note_id) ?? [])]) listener(event.notice);
          for (const listener of [...anyNoteListeners.current]) listener(event.notice);
          return;
        }
        case "notebookCreated":
          // The user's own new docket is already in this window's lists.
          if (me === null || event.byUserId === me) return;
          for (const listener of [...notebookAppearedListeners.current]) listener();
          return;
        case "serverError":
          // The frame's message can quote what the user typed: the code alone is logged.
          logger.error("realtime.serverError", event.code);
          return;
        case "ignored":
          return;
      }
    },
    [logger, refreshPeers, loadHistory],
  );

  // One connection for the provider's life; enabling and shutting down are idempotent.
  const handlers = useRef({ handleText, loadHistory });
  handlers.current = { handleText, loadHistory };
  const connection = useMemo(
    () =>
      new RealtimeConnection({
        open: () => restApi.openRealtime(serverConnection()) as SocketLike,
        onStatus: (status) => dispatch({ type: "status", status }),
        onText: (text) => handlers.current.handleText(text),
        // Messages sent while the socket was down reach loaded threads only through their history.
        onOpen: () => {
          for (const threadKey of historyLoaded.current) void handlers.current.loadHistory(threadKey);
        },
        onClosed: () => dispatch({ type: "closed" }),
        logger,
      }),
    [restApi, serverConnection, logger],
  );

  useEffect(() => {
    if (!enabled) {
      connection.shutdown();
      historyLoaded.current.clear();
      historyLoading.current.clear();
      lastReadMark.current.clear();
      dispatch({ type: "reset" });
      return;
    }
    // Started a task later: strict mode's first, discarded run of this effect opens no socket.
    let cancelled = false;
    queueMicrotask(() => {
      if (cancelled) return;
      void refreshPeers();
      connection.enable();
    });
    return () => {
      cancelled = true;
      connection.shutdown();
    };
  }, [enabled, connection, refreshPeers]);

  const sendText = useCallback(
    (threadKey: string, text: string) => {
      const body = text.trim();
      if (body === "") return;
      const frame = JSON.stringify({ type: "chat.send", to: threadKey === BROADCAST_THREAD ? null : threadKey, body });
      try {
        if (connection.send(frame) === "not-open") {
          logger.warn("realtime.sendText", "ws not open; dropping", { status: connection.currentStatus, threadKey });
        }
      } catch (failure) {
        logger.error("realtime.sendText", "ws.send failed", { threadKey, error: describeFailure(failure) });
      }
    },
    [connection, logger],
  );

  const markRead = useCallback(
    (threadKey: string) => {
      const me = latest.current.currentUserId;
      if (me === null) return;
      const messages = drawn.current.messagesByThread.get(threadKey);
      if (!messages || messages.length === 0) return;
      const newest = newestUnreadFromOthers(messages, me);
      if (newest === null || lastReadMark.current.get(threadKey) === newest.id) return;
      lastReadMark.current.set(threadKey, newest.id);
      api
        .markChatRead(threadKey === BROADCAST_THREAD ? null : threadKey, newest.id)
        .catch((failure: unknown) => logger.error("realtime.markRead", "POST failed", { threadKey, error: describeFailure(failure) }));
    },
    [api, logger],
  );

  const openThread = useCallback(
    (threadKey: string, label: string) => {
      dispatch({ type: "openThread", threadKey, label });
      if (!historyLoaded.current.has(threadKey) && !historyLoading.current.has(threadKey)) void loadHistory(threadKey);
    },
    [loadHistory],
  );

  const members = useMemo(
    () => ({
      toggleRoster: () => dispatch({ type: "toggleRoster" }),
      closeRoster: () => dispatch({ type: "closeRoster" }),
      toggleMinimize: (threadKey: string) => dispatch({ type: "toggleMinimize", threadKey }),
      closeTab: (threadKey: string) => dispatch({ type: "closeTab", threadKey }),
      labelForThread: (threadKey: string) => threadLabel(drawn.current.peers, threadKey),
      subscribeNoteUpdated: (noteId: string, listener: NoteUpdatedListener) => {
        let set = noteListeners.current.get(noteId);
        if (!set) {
          set = new Set();
          noteListeners.current.set(noteId, set);
        }
        set.add(listener);
        return () => {
          const current = noteListeners.current.get(noteId);
          current?.delete(listener);
          if (current?.size === 0) noteListeners.current.delete(noteId);
        };
      },
      subscribeAnyNoteUpdated: (listener: NoteUpdatedListener) => {
        anyNoteListeners.current.add(listener);
        return () => void anyNoteListeners.current.delete(listener);
      },
      subscribeNotebookAppeared: (listener: () => void) => {
        notebookAppearedListeners.current.add(listener);
        return () => void notebookAppearedListeners.current.delete(listener);
      },
    }),
    [],
  );

  // Built from callbacks that never change, so the commands' context keeps one value and a
  // frame draws only what reads the state (the chat, the top bar's button), not the workspace.
  const commands = useMemo<RealtimeCommands>(
    () => ({ ...members, openThread, sendText, loadHistory, refreshPeers, markRead }),
    [members, openThread, sendText, loadHistory, refreshPeers, markRead],
  );
  const hub = useMemo<RealtimeHub>(() => ({ ...state, ...commands }), [state, commands]);

  return (
    <RealtimeContext.Provider value={hub} commands={commands}>
      {children}
    </RealtimeContext.Provider>
  );
}
