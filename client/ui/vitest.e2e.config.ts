import { defineConfig } from "vitest/config";

// Each file starts its own server and browser; two files at a time keep a
// 2-core CI machine responsive.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/support/globalSetup.ts"],
    testTimeout: 60_000,
    hookTimeout: 90_000,
    teardownTimeout: 30_000,
    // A condition polled without its own bound gets this one, not vitest's
    // one second: on a busy two-core machine a docket's delete or a search
    // can take several seconds to show.
    expect: { poll: { timeout: 15_000 } },
    maxWorkers: 2,
    minWorkers: 1,
  },
});
