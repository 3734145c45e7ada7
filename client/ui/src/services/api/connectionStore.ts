// The facade's state, and the only state it has: the connection settings
// (server URL and last e-mail, kept per workstation in local storage), the
// session (token and user, in memory only, so every start asks for a
// sign-in) and the docket names used to label notes.

import type { ServerConnection } from "../rest/apiRequest";
import type { AuthUser } from "../rest/wire";

export const CONNECTION_KEY = "velmora.connection.v3";
/** The older layout, removed at load so no earlier server URL lingers. */
export const OLD_CONNECTION_KEY = "velmora.connection.v2";
export const CONNECTION_CHANGED_EVENT = "velmora-connection-changed";

export interface ConnectionSettings {
  /** The normalised server URL; "" when none is set. */
  baseUrl: string;
  /** The e-mail of the last successful sign-in; never "". */
  lastEmail: string | null;
}

export interface Session {
  token: string | null;
  user: AuthUser | null;
}

export interface ConnectionStoreOptions {
  /** null when the web view refuses storage; settings then live for this run only. */
  storage: Storage | null;
  /** Where the connection event is fired: the window in the interface. */
  events: EventTarget;
}

function readSettings(storage: Storage | null): ConnectionSettings {
  const settings: ConnectionSettings = { baseUrl: "", lastEmail: null };
  try {
    const stored: unknown = JSON.parse(storage?.getItem(CONNECTION_KEY) ?? "null");
    if (typeof stored === "object" && stored !== null) {
      const fields = stored as Record<string, unknown>;
      if (typeof fields.baseUrl === "string") settings.baseUrl = fields.baseUrl;
      if (typeof fields.lastEmail === "string" && fields.lastEmail !== "") settings.lastEmail = fields.lastEmail;
    }
  } catch {
    // unreadable or not JSON: start without settings
  }
  try {
    storage?.removeItem(OLD_CONNECTION_KEY);
  } catch {
    // a refused removal changes nothing for this run
  }
  return settings;
}

export class ConnectionStore {
  readonly settings: ConnectionSettings;
  readonly session: Session = { token: null, user: null };
  /** Docket id → name; labels notes whose docket the screens have not listed. */
  readonly notebookNameCache = new Map<number, string>();
  private readonly storage: Storage | null;
  private readonly events: EventTarget;

  /** Loads the settings once; call at start-up. */
  constructor(options: ConnectionStoreOptions) {
    this.storage = options.storage;
    this.events = options.events;
    this.settings = readSettings(options.storage);
  }

  /** The store of the running interface, on the page's own storage and window. */
  static forPage(): ConnectionStore {
    let storage: Storage | null = null;
    try {
      storage = window.localStorage;
    } catch {
      // storage refused by the web view
    }
    return new ConnectionStore({ storage, events: window });
  }

  /** A fresh connection for each call, so a call always uses the current URL and token. */
  connection(): ServerConnection {
    return { baseUrl: this.settings.baseUrl, token: this.session.token };
  }

  /** Writes the settings (a refused write is ignored) and always fires the event. */
  saveSettings(): void {
    try {
      this.storage?.setItem(CONNECTION_KEY, JSON.stringify({ baseUrl: this.settings.baseUrl, lastEmail: this.settings.lastEmail }));
    } catch {
      // the values stay in memory for this run
    }
    this.fireChanged();
  }

  fireChanged(): void {
    this.events.dispatchEvent(new Event(CONNECTION_CHANGED_EVENT));
  }

  startSession(token: string, user: AuthUser): void {
    this.session.token = token;
    this.session.user = user;
  }

  clearSession(): void {
    this.session.token = null;
    this.session.user = null;
  }

  isAuthenticated(): boolean {
    return this.settings.baseUrl !== "" && Boolean(this.session.token) && this.session.user !== null;
  }

  /** The docket's name as last listed, else "Notebook #<id>". */
  notebookLabel(id: number): string {
    return this.notebookNameCache.get(id) ?? `Notebook #${id}`;
  }
}
