// What every screen calls, handed down one React context.
//
// Screens and their hooks take the facade, the endpoint table, the bridge and
// the logger from useServices(), never by importing services/api (whose module
// builds the page's facade on its own store the moment it is imported). The
// boot step provides pageServices(); a component test provides a facade from
// facadeFor() and an endpoint table from fakeRestApi(), so a screen under test
// can never reach the real store, the page's local storage or the network.

import { createContext, useCallback, useContext, useRef, useSyncExternalStore, type ReactNode } from "react";

import type { Api, ConnectionStatus } from "../services/api";
import { CONNECTION_CHANGED_EVENT, type ConnectionStore } from "../services/api/connectionStore";
import { getLogFilePath, logger, showLogDirectory } from "../services/logger";
import * as nativeModule from "../services/native";
import { readIdleLockMinutes, SETTINGS_CHANGED_EVENT } from "../services/preferences";
import type { ServerConnection } from "../services/rest/apiRequest";
import type { RestApi } from "../services/rest/restApi";

/** Every bridge function of services/native.ts; each rejects with a plain string outside the shell. */
export type NativeServices = typeof nativeModule;

export interface Services {
  /** The facade: sign-in, session, dockets, notes, imports. */
  api: Api;
  /** The endpoint table, for the screens that call the server directly (the admin console). */
  restApi: RestApi;
  /** A fresh connection from the facade's store: its saved server URL and session token now. */
  connection: () => ServerConnection;
  /** Where the facade fires CONNECTION_CHANGED_EVENT (the window on the page). */
  connectionEvents: EventTarget;
  native: NativeServices;
  logger: typeof logger;
  /** The log file's path; null outside the shell or when the shell cannot tell. */
  getLogFilePath: () => Promise<string | null>;
  /** Opens the log folder; logs its own failure. */
  showLogDirectory: () => Promise<void>;
}

/** The services of a facade and its store: the page's, or a test's facadeFor(). */
export function servicesFor(parts: {
  api: Api;
  store: ConnectionStore;
  restApi: RestApi;
  events: EventTarget;
}): Services {
  return {
    api: parts.api,
    restApi: parts.restApi,
    connection: () => parts.store.connection(),
    connectionEvents: parts.events,
    native: nativeModule,
    logger,
    getLogFilePath,
    showLogDirectory,
  };
}

const ServicesContext = createContext<Services | null>(null);

export function ServicesProvider({ services, children }: { services: Services; children: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

/** The services of the nearest provider; a screen drawn without one is a programming error. */
export function useServices(): Services {
  const services = useContext(ServicesContext);
  if (services === null) throw new Error("useServices: no ServicesProvider above this component");
  return services;
}

/** The services of the nearest provider, or null without one (for hooks that accept another source). */
export function useServicesIfProvided(): Services | null {
  return useContext(ServicesContext);
}

/**
 * A value read from outside React that changes only when `eventName` fires on
 * `target`. Between events the same object is returned, so a component drawn
 * again for another reason sees no change. Each component keeps its own
 * snapshot, read when it is first drawn and again at each event.
 */
export function useEventSnapshot<T>(target: EventTarget, eventName: string, read: () => T): T {
  const readRef = useRef(read);
  readRef.current = read;
  const snapshot = useRef<{ value: T } | null>(null);
  if (snapshot.current === null) snapshot.current = { value: read() };
  const subscribe = useCallback(
    (notify: () => void) => {
      const onEvent = () => {
        snapshot.current = { value: readRef.current() };
        notify();
      };
      target.addEventListener(eventName, onEvent);
      return () => target.removeEventListener(eventName, onEvent);
    },
    [target, eventName],
  );
  return useSyncExternalStore(subscribe, () => snapshot.current!.value);
}

/**
 * The signed-in user and saved server URL. The root and every screen that
 * shows them read this hook; none adds a window listener of its own.
 */
export function useConnectionStatus(): ConnectionStatus {
  const { api, connectionEvents } = useServices();
  return useEventSnapshot(connectionEvents, CONNECTION_CHANGED_EVENT, api.connectionStatus);
}

/** The idle-lock period, re-read whenever the settings announce a change. */
export function useIdleLockMinutes(): number {
  return useEventSnapshot(window, SETTINGS_CHANGED_EVENT, readIdleLockMinutes);
}
