// The server's change routes arrive in two steps. Tests that need them ask
// the running server once whether it offers each, and skip with the names of
// the missing ones when it does not, so they run by themselves once it does.

import type { RunningServer } from "./server";

export type WriteRoute =
  | "POST /api/notebooks"
  | "POST /api/notes"
  | "PATCH /api/notes/:id"
  | "DELETE /api/notes/:id"
  | "POST /api/notes/:id/attachments";

const UNKNOWN_NOTE = "00000000-0000-0000-0000-000000000000";

/**
 * Requests that change nothing: no body at all, so a route that exists
 * refuses the request and one that does not never has a body to read (the
 * server closes the connection after refusing an unknown path, which can
 * cut a body off mid-write).
 */
const PROBES: Record<WriteRoute, { method: string; path: string }> = {
  "POST /api/notebooks": { method: "POST", path: "/api/notebooks" },
  "POST /api/notes": { method: "POST", path: "/api/notes" },
  "PATCH /api/notes/:id": { method: "PATCH", path: `/api/notes/${UNKNOWN_NOTE}` },
  "DELETE /api/notes/:id": { method: "DELETE", path: `/api/notes/${UNKNOWN_NOTE}` },
  "POST /api/notes/:id/attachments": { method: "POST", path: `/api/notes/${UNKNOWN_NOTE}/attachments` },
};

/**
 * An unknown path answers an empty 404 and a method the path lacks an empty
 * 405; a route that exists answers with its own JSON error or a 4xx of the
 * request decoder.
 */
async function offered(server: RunningServer, token: string, route: WriteRoute): Promise<boolean> {
  const probe = PROBES[route];
  const reply = await fetch(server.baseUrl + probe.path, {
    method: probe.method,
    headers: { authorization: `Bearer ${token}` },
    signal: AbortSignal.timeout(5_000),
  });
  const body = await reply.text();
  return !((reply.status === 404 || reply.status === 405) && body.trim() === "");
}

export interface WriteRouteSupport {
  missing(routes: readonly WriteRoute[]): WriteRoute[];
}

export async function probeWriteRoutes(server: RunningServer, token: string): Promise<WriteRouteSupport> {
  const routes = Object.keys(PROBES) as WriteRoute[];
  const answers = await Promise.all(routes.map((route) => offered(server, token, route)));
  const absent = new Set(routes.filter((_route, index) => !answers[index]));
  return { missing: (wanted) => wanted.filter((route) => absent.has(route)) };
}

export function missingRoutesNote(missing: readonly WriteRoute[]): string {
  return `the server does not offer ${missing.join(", ")} yet`;
}
