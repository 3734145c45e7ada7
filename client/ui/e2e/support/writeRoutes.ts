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

/** Requests that change nothing: a refused body, or a note that does not exist. */
const PROBES: Record<WriteRoute, { method: string; path: string; body?: () => BodyInit; json?: boolean }> = {
  "POST /api/notebooks": { method: "POST", path: "/api/notebooks", body: () => '{"name":""}', json: true },
  "POST /api/notes": { method: "POST", path: "/api/notes", body: () => `{"notebook_id":0,"title":""}`, json: true },
  "PATCH /api/notes/:id": { method: "PATCH", path: `/api/notes/${UNKNOWN_NOTE}`, body: () => "{}", json: true },
  "DELETE /api/notes/:id": { method: "DELETE", path: `/api/notes/${UNKNOWN_NOTE}` },
  "POST /api/notes/:id/attachments": {
    method: "POST",
    path: `/api/notes/${UNKNOWN_NOTE}/attachments`,
    body: () => {
      const form = new FormData();
      form.append("file", new Blob(["x"]), "x.txt");
      return form;
    },
  },
};

/**
 * An unknown path answers an empty 404 and a method the path lacks an empty
 * 405; a route that exists answers with its own JSON error or a 4xx of the
 * request decoder.
 */
async function offered(server: RunningServer, token: string, route: WriteRoute): Promise<boolean> {
  const probe = PROBES[route];
  const headers: Record<string, string> = { authorization: `Bearer ${token}` };
  if (probe.json) headers["content-type"] = "application/json";
  const reply = await fetch(server.baseUrl + probe.path, {
    method: probe.method,
    headers,
    body: probe.body?.(),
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
