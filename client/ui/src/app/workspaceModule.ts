// The workspace and its editor are about half the script. The packed build
// runs a module reached only through import() on its first call (see
// build-support/deferredEvaluation.ts), so none of it runs before the sign-in
// card: it is loaded once the card is on screen, while the user types, and a
// sign-in finds it ready.

import { lazy } from "react";

type WorkspaceModule = typeof import("../workspace/MainView");

let loaded: WorkspaceModule | null = null;
let loading: Promise<WorkspaceModule> | null = null;

export function loadWorkspace(): Promise<WorkspaceModule> {
  loading ??= import("../workspace/MainView").then(
    (module) => (loaded = module),
    (failure: unknown) => {
      // A later call tries again.
      loading = null;
      throw failure;
    },
  );
  return loading;
}

/** The workspace module once it has run, else null. */
export function loadedWorkspace(): WorkspaceModule | null {
  return loaded;
}

/** Stands in for the workspace until its module has run (under a Suspense). */
export const DeferredMainView = lazy(() => loadWorkspace().then((module) => ({ default: module.MainView })));
