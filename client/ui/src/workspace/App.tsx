// The root: the sign-in screen while no one is signed in, else the workspace.
// It follows the facade's connection event, so a sign-in, a sign-out or a
// password change (which ends the session) switches the screen by itself.

import { LoginScreen } from "../screens/login/LoginScreen";
import { useConnectionStatus } from "../screens/services";
import { StandInWorkspace } from "./StandInWorkspace";

export function App() {
  const status = useConnectionStatus();
  // onAuthenticated needs no state of its own: the facade announces the new
  // session before it resolves, and the status above already shows it.
  if (!status.isAuthenticated || status.user === null) return <LoginScreen onAuthenticated={() => undefined} />;
  return <StandInWorkspace user={status.user} serverUrl={status.serverUrl} />;
}
