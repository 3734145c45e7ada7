// A stand-in for the web view's fetch: records each request and answers from a
// table keyed by "METHOD url" (or "*" for anything), installed per test.

import { vi } from "vitest";

import type { ServerConnection } from "../services/rest/apiRequest";

export interface SentRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: BodyInit | null | undefined;
}

export type ReplyTable = Record<string, () => Response>;

export const BASE_URL = "http://clinic.test:8443";

export function makeConnection(overrides: Partial<ServerConnection> = {}): ServerConnection {
  return { baseUrl: BASE_URL, token: "tok", ...overrides };
}

export function jsonReply(body: unknown, status = 200, statusText = "OK"): Response {
  return new Response(JSON.stringify(body), { status, statusText, headers: { "content-type": "application/json" } });
}

export function fakeFetch(table: ReplyTable = {}): SentRequest[] {
  const sent: SentRequest[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const method = init.method ?? "GET";
      sent.push({ method, url, headers: { ...(init.headers as Record<string, string>) }, body: init.body });
      const reply = table[`${method} ${url}`] ?? table["*"];
      return reply ? reply() : jsonReply({ ok: true });
    }),
  );
  return sent;
}
