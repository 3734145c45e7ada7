// Stand-in root: the shell's first state only, until the sign-in screen and
// the workspace arrive.
export function App() {
  return <div className="boot-screen">Loading…</div>;
}
