// The root: "Loading…" until the first look at the session, then the sign-in
// screen or the workspace. It follows the facade's connection event, locks
// the workspace after the idle period and checks the session whenever the
// window regains focus.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { RealtimeProvider } from "../collab/RealtimeProvider";
import { runLeaveGuards } from "../editor/leaveGuard";
import { LoginScreen } from "../screens/login/LoginScreen";
import { idleSignedOutText } from "../screens/login/loginMessages";
import { useIdleLockMinutes, useServices } from "../shared/services";
import { CONNECTION_CHANGED_EVENT } from "../services/api/connectionStore";
import { describeFailure } from "../services/logger";
import type { AuthUser } from "../services/rest/wire";
import { useIdleLock } from "../workspace/idleLock";
import { MainView } from "../workspace/MainView";

export type ShellState = { kind: "loading" } | { kind: "anonymous" } | { kind: "authed"; user: AuthUser };

export const BOOT_TEXT = "Loading…";

/**
 * The state once `user` is signed in. A sign-in reaches the root twice (the
 * facade's connection event and the sign-in screen's callback): the same user
 * keeps the same state, so the workspace is not drawn again for nothing.
 */
function signedIn(previous: ShellState, user: AuthUser): ShellState {
  if (previous.kind === "authed" && previous.user.id === user.id && previous.user.role === user.role) return previous;
  return { kind: "authed", user };
}

export function App() {
  const { api, connectionEvents, logger } = useServices();
  const [state, setState] = useState<ShellState>({ kind: "loading" });
  // Why the sign-in screen shows, when the user did not ask for it (the idle lock).
  const [signInNotice, setSignInNotice] = useState<string | null>(null);

  const evaluate = useCallback(() => {
    try {
      const status = api.connectionStatus();
      const user = status.isAuthenticated ? status.user : null;
      setState((previous) => (user === null ? (previous.kind === "anonymous" ? previous : { kind: "anonymous" }) : signedIn(previous, user)));
    } catch (failure) {
      logger.error("App.evaluateAuth", "auth state check failed", describeFailure(failure));
      setState({ kind: "anonymous" });
    }
  }, [api, logger]);

  // Before the first paint: the window's first picture is already the card
  // (or the workspace), not "Loading…" followed a frame later by the card,
  // which in WebKitGTK cost a whole first paint on the way to the sign-in card.
  useLayoutEffect(() => {
    evaluate();
    connectionEvents.addEventListener(CONNECTION_CHANGED_EVENT, evaluate);
    return () => connectionEvents.removeEventListener(CONNECTION_CHANGED_EVENT, evaluate);
  }, [connectionEvents, evaluate]);

  const onAuthenticated = useCallback(
    (user: AuthUser) => {
      logger.info("App", "user authenticated", { userId: user.id, role: user.role });
      setSignInNotice(null);
      // The facade's connection event has usually brought the same user already.
      setState((previous) => signedIn(previous, user));
    },
    [logger],
  );

  const onLocked = useCallback(async () => {
    try {
      await api.logout();
    } catch (failure) {
      logger.error("App.onLocked", "logout call failed", describeFailure(failure));
    }
    setState({ kind: "anonymous" });
  }, [api, logger]);

  if (state.kind === "loading") return <div className="boot-screen">{BOOT_TEXT}</div>;
  if (state.kind === "anonymous") return <LoginScreen onAuthenticated={onAuthenticated} notice={signInNotice} />;
  return (
    <AuthedShell
      key={state.user.id}
      user={state.user}
      onLocked={onLocked}
      onIdleLocked={(minutes) => setSignInNotice(idleSignedOutText(minutes))}
      onSessionInvalid={() => setState({ kind: "anonymous" })}
    />
  );
}

/** The workspace with what runs only while someone is signed in: the idle lock and the focus check. */
function AuthedShell({
  user,
  onLocked,
  onIdleLocked,
  onSessionInvalid,
}: {
  user: AuthUser;
  onLocked: () => Promise<void>;
  onIdleLocked: (minutes: number) => void;
  onSessionInvalid: () => void;
}) {
  const { api, logger } = useServices();
  const minutes = useIdleLockMinutes();
  const serverUrl = api.connectionStatus().serverUrl;

  useIdleLock(minutes * 60 * 1000, (idleMs) => {
    logger.info("App.idle", "auto-locking after idle timeout", { idleMs });
    onIdleLocked(minutes);
    // The facade ends the session and announces it; the evaluation shows the sign-in screen.
    // The open note's pending save (or its conflicting copy) goes out first, while the session stands.
    void runLeaveGuards()
      .then(() => api.logout())
      .catch((failure) => logger.error("App.idle", "logout failed during auto-lock", describeFailure(failure)));
  });

  const invalidRef = useRef(onSessionInvalid);
  invalidRef.current = onSessionInvalid;
  useEffect(() => {
    let mounted = true;
    const onFocus = async () => {
      const tokenAtStart = api.getAuthToken();
      let user;
      try {
        user = await api.me();
      } catch (failure) {
        logger.error("App.focus", "me() failed", describeFailure(failure));
        return;
      }
      if (user !== null) return;
      // A check that began under an earlier session must not end a newer one.
      const tokenNow = api.getAuthToken();
      if (tokenNow !== null && tokenNow !== tokenAtStart) return;
      logger.info("App.focus", "session invalid on focus; back to login");
      // The token may still be held (the server was unreachable): drop it, so a
      // later connection event cannot reopen the workspace without a password.
      try {
        await api.logout();
      } catch (failure) {
        logger.error("App.focus", "logout after a failed session check failed", describeFailure(failure));
      }
      if (mounted) invalidRef.current();
    };
    const listener = () => void onFocus();
    window.addEventListener("focus", listener);
    return () => {
      mounted = false;
      window.removeEventListener("focus", listener);
    };
  }, [api, logger, invalidRef]);

  return (
    <RealtimeProvider enabled currentUserId={user.id}>
      <MainView user={user} serverUrl={serverUrl} onLocked={onLocked} />
    </RealtimeProvider>
  );
}
