import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "build-support/**/*.test.ts"],
    restoreMocks: true,
    unstubGlobals: true,
    setupFiles: ["src/testSupport/cleanup.ts"],
    // A bound, not a measure: on a busy machine a test's first fresh import
    // of the module graph alone can take several seconds.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
