// Settings and session members. Only `me` reacts to a 401: any other call
// with an expired session simply fails until the next session check.

import { imageOriginTaken, pinImageOrigin } from "../imagePolicy";
import { loggedCall, logger } from "../logger";
import { ApiRequestError } from "../rest/ApiRequestError";
import type { AuthUser, BootstrapRequest, LoginResponse } from "../rest/wire";
import type { ConnectionSettings } from "./connectionStore";
import { target, type FacadeContext } from "./context";

export interface ConnectionStatus {
  serverUrl: string;
  user: AuthUser | null;
  isAuthenticated: boolean;
}

/** Trailing slashes first, then blanks: so "http://h/ " keeps its slash. */
export function normaliseServerUrl(url: string): string {
  return url.replace(/\/+$/, "").trim();
}

export const NOT_A_SERVER_URL = "a server URL must be an http:// or https:// address";

/**
 * Only an http or https address may be saved: any other text ("host:8443"
 * without a scheme, "file:", the client's own "velmora:" page) would send the
 * session's requests somewhere that is not a Velmora server.
 */
export function isServerUrl(url: string): boolean {
  if (!/^https?:\/\/[^\s/]/i.test(url)) return false;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:";
  } catch {
    return false;
  }
}

export function sessionMembers({ rest, store }: FacadeContext) {
  const settings: ConnectionSettings = store.settings;

  function signedIn(member: string, succeeded: string, email: string, reply: LoginResponse): AuthUser {
    store.startSession(reply.token, reply.user);
    pinImageOrigin(settings.baseUrl);
    settings.lastEmail = email;
    store.saveSettings();
    store.notebookNameCache.clear();
    logger.info(target(member), succeeded, { userId: reply.user.id, role: reply.user.role });
    return reply.user;
  }

  /**
   * Note images load only from the server of the page's first session
   * (imagePolicy): a session with another server starts on a fresh page,
   * before any credentials are sent. The page comes back at sign-in.
   */
  function freshPageForAnotherServer(member: string): boolean {
    if (!imageOriginTaken(settings.baseUrl)) return false;
    logger.info(target(member), "another server than this page's first: starting a fresh page");
    window.location.reload();
    return true;
  }

  /** Ends the session locally whatever the server said; its failure is passed on afterwards. */
  function endSession(member: string) {
    return loggedCall(target(member), async () => {
      let failed = false;
      let failure: unknown;
      if (store.session.token) {
        try {
          await rest.logout(store.connection());
        } catch (thrown) {
          failed = true;
          failure = thrown;
        }
      }
      store.clearSession();
      store.notebookNameCache.clear();
      store.fireChanged();
      logger.info(target(member), "session cleared");
      if (failed) throw failure;
    });
  }

  return {
    hasServerUrl: (): boolean => settings.baseUrl !== "",
    isAuthenticated: (): boolean => store.isAuthenticated(),
    connectionStatus: (): ConnectionStatus => ({
      serverUrl: settings.baseUrl,
      user: store.session.user,
      isAuthenticated: store.isAuthenticated(),
    }),
    lastEmail: (): string | null => settings.lastEmail,
    clearLastEmail: (): void => {
      settings.lastEmail = null;
      store.saveSettings();
    },
    getAuthToken: (): string | null => store.session.token,
    /**
     * Normalises, then saves as typed (an upper-case scheme included). Refuses
     * any text that is not an http or https address, saving nothing. The
     * session is left as it is.
     */
    setServerUrl: (url: string): void => {
      const normalised = normaliseServerUrl(url);
      if (!isServerUrl(normalised)) throw new Error(NOT_A_SERVER_URL);
      settings.baseUrl = normalised;
      store.saveSettings();
    },
    meta: () => rest.meta(store.connection()),
    health: () => rest.health(store.connection()),

    login: loggedCall(
      target("login"),
      async (email: string, password: string): Promise<AuthUser> => {
        if (freshPageForAnotherServer("login")) return new Promise<AuthUser>(() => {});
        logger.info(target("login"), "attempting login", { email });
        return signedIn("login", "login succeeded", email, await rest.login(store.connection(), email, password));
      },
      { redactArgs: true },
    ),
    bootstrapAdmin: loggedCall(
      target("bootstrapAdmin"),
      async ({ email, display_name, password }: BootstrapRequest): Promise<AuthUser> => {
        if (freshPageForAnotherServer("bootstrapAdmin")) return new Promise<AuthUser>(() => {});
        logger.info(target("bootstrapAdmin"), "attempting bootstrap", { email });
        const reply = await rest.bootstrapAdmin(store.connection(), { email, display_name, password });
        return signedIn("bootstrapAdmin", "bootstrap succeeded", email, reply);
      },
      { redactArgs: true },
    ),
    logout: endSession("logout"),
    /** The workspace's lock: the same as signing out. */
    vaultLock: endSession("vaultLock"),

    /** The session check: null without a session, or when the server cannot confirm it. */
    me: async (): Promise<AuthUser | null> => {
      if (!store.session.token) return null;
      try {
        const user = await rest.me(store.connection());
        store.session.user = user;
        return user;
      } catch (failure) {
        if (failure instanceof ApiRequestError && failure.status === 401) {
          store.clearSession();
          store.fireChanged();
        }
        return null;
      }
    },
    /** The server ends every session of the user, this one included. */
    changePassword: loggedCall(
      target("changePassword"),
      async (oldPassword: string, newPassword: string): Promise<void> => {
        await rest.changePassword(store.connection(), oldPassword, newPassword);
        store.clearSession();
        store.fireChanged();
        logger.info(target("changePassword"), "password rotated; session cleared");
      },
      { redactArgs: true },
    ),
    refresh: (): void => {
      store.notebookNameCache.clear();
    },
  };
}
