// Inert until the realtime client arrives ([W4] replaces it): a hub that never
// connects, holds no one and nothing, and whose members do nothing.

import { useMemo, type ReactNode } from "react";

import { RealtimeContext, type RealtimeHub } from "./realtimeContext";

export interface RealtimeProviderProps {
  enabled: boolean;
  currentUserId: string | null;
  children: ReactNode;
}

const noop = () => undefined;
const unsubscribe = () => noop;

export function inertHub(): RealtimeHub {
  return {
    status: "idle",
    online: new Set(),
    peers: [],
    messagesByThread: new Map(),
    tabs: [],
    rosterOpen: false,
    toggleRoster: noop,
    closeRoster: noop,
    openThread: noop,
    toggleMinimize: noop,
    closeTab: noop,
    sendText: noop,
    loadHistory: async () => undefined,
    labelForThread: (threadKey) => threadKey,
    refreshPeers: async () => undefined,
    markRead: noop,
    subscribeNoteUpdated: unsubscribe,
    subscribeAnyNoteUpdated: unsubscribe,
  };
}

export function RealtimeProvider({ children }: RealtimeProviderProps) {
  const hub = useMemo(inertHub, []);
  return <RealtimeContext.Provider value={hub}>{children}</RealtimeContext.Provider>;
}
