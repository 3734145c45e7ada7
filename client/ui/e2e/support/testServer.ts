// The server of one test file, kept apart from server.ts so that the
// benchmarks, which start servers too, need nothing of the test runner.

import { afterAll, beforeAll } from "vitest";

import { defaultAdmin, startServer, type RunningServer } from "./server";

/** The server of one test file, with the default administrator: started before its tests, stopped after. */
export function useServer(): { readonly server: RunningServer } {
  let server: RunningServer | undefined;
  beforeAll(async () => {
    server = await startServer({ bootstrapAdmin: defaultAdmin });
  });
  afterAll(async () => {
    await server?.stop();
  });
  return {
    get server() {
      if (server === undefined) throw new Error("useServer: the server is not ready (read it inside a test)");
      return server;
    },
  };
}
