// Where the harness finds what it drives; each can be overridden from the
// environment so CTest can point at its own build tree.

import { fileURLToPath } from "node:url";

export const uiRoot = fileURLToPath(new URL("../../", import.meta.url));
export const repoRoot = fileURLToPath(new URL("../../../../", import.meta.url));

export const serverBinary = process.env.VELMORA_SERVER_BIN ?? `${repoRoot}build/server/velmora-server`;
export const chromiumPath = process.env.VELMORA_CHROMIUM ?? "/usr/bin/chromium";
export const appPolicyFile = `${uiRoot}csp/app-policy.txt`;
export const testBridgeFile = fileURLToPath(new URL("./testBridge.js", import.meta.url));
// The client's command runner and the shell host, for the native side of the export tests.
export const invokeBinary = process.env.VELMORA_INVOKE_BIN ?? `${repoRoot}build/client/velmora-invoke`;
export const shellHostBinary = process.env.VELMORA_SHELL_HOST_BIN ?? `${repoRoot}build/client/velmora-shell-host`;
