// The interface's one way to send an HTTP request to the server. No timeout
// and no retry: a failure reaches the caller, which decides what to show.

import { ApiRequestError } from "./ApiRequestError";

export interface ServerConnection {
  /** Scheme, host and port, with no trailing "/". */
  baseUrl: string;
  /** The session token; null before sign-in. */
  token: string | null;
}

export type HttpMethod = "GET" | "POST" | "PATCH" | "DELETE";

export interface RequestOptions {
  /** A multipart form sent unchanged; the web view adds the boundary. */
  rawBody?: FormData;
  /** Answer with the body as a Blob whatever its content type. */
  expectBinary?: boolean;
  /** Further request headers (the create key of a create). */
  headers?: Record<string, string>;
  /** Ends the request (and the server's work on it) when a newer one makes it moot. */
  signal?: AbortSignal;
  /**
   * Told how much of the body has gone out, as it goes. Only XMLHttpRequest
   * reports an upload's progress, so a request that asks for it is sent
   * that way; a form around a File is still read from disk by the web view
   * as it is sent, never by the page.
   */
  onUploadProgress?: (sent: number, total: number) => void;
}

/** What the caller's request needs of the web view: fetch's shape, whichever road carried it. */
type Send = (url: string, init: { method: HttpMethod; headers: Record<string, string>; body?: BodyInit; signal?: AbortSignal }) => Promise<Response>;

const sendByFetch: Send = (url, init) => fetch(url, init);

/** Statuses whose reply cannot carry a body (a Response built with one throws). */
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function sendWithProgress(onProgress: (sent: number, total: number) => void): Send {
  return (url, { method, headers, body, signal }) =>
    new Promise<Response>((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open(method, url);
      for (const [name, value] of Object.entries(headers)) request.setRequestHeader(name, value);
      request.responseType = "text";
      request.upload.onprogress = (event) => {
        if (event.lengthComputable) onProgress(event.loaded, event.total);
      };
      const abort = () => request.abort();
      const settle = () => signal?.removeEventListener("abort", abort);
      request.onload = () => {
        settle();
        const contentType = request.getResponseHeader("content-type");
        resolve(
          new Response(NULL_BODY_STATUSES.has(request.status) ? null : request.responseText, {
            status: request.status,
            statusText: request.statusText,
            headers: contentType ? { "content-type": contentType } : {},
          }),
        );
      };
      // As fetch does: no reply at all is the web view's TypeError, which callers read as an outage.
      request.onerror = () => {
        settle();
        reject(new TypeError("Failed to fetch"));
      };
      request.ontimeout = request.onerror;
      request.onabort = () => {
        settle();
        reject(new DOMException("The request was aborted.", "AbortError"));
      };
      if (signal?.aborted) {
        reject(new DOMException("The request was aborted.", "AbortError"));
        return;
      }
      signal?.addEventListener("abort", abort);
      request.send(body as XMLHttpRequestBodyInit | undefined);
    });
}

const GENERIC_ERROR_CODE = "error";
export const NOT_JSON_REPLY = "the reply is not a Velmora server's JSON";

async function errorFromReply(reply: Response): Promise<ApiRequestError> {
  let code = GENERIC_ERROR_CODE;
  let message = reply.statusText;
  try {
    const body: unknown = JSON.parse(await reply.text());
    if (typeof body === "object" && body !== null) {
      const fields = body as Record<string, unknown>;
      if (fields.code !== undefined && fields.code !== null) code = String(fields.code);
      if (typeof fields.error === "string") message = fields.error;
      else if (typeof fields.message === "string") message = fields.message;
    }
  } catch {
    // Plain text or empty (the HTTP layer's own refusals): keep the defaults.
  }
  return new ApiRequestError(reply.status, code, message);
}

/**
 * Sends one request. jsonBody undefined means no body; any other value (null
 * included) is sent as JSON. Rejects with ApiRequestError for a non-2xx reply
 * and with the web view's own error when no reply arrives.
 */
export async function apiRequest<T = unknown>(
  connection: ServerConnection,
  method: HttpMethod,
  path: string,
  jsonBody?: unknown,
  options: RequestOptions = {},
): Promise<T> {
  const headers: Record<string, string> = { ...options.headers };
  if (connection.token) headers.authorization = `Bearer ${connection.token}`;

  let body: BodyInit | undefined;
  if (options.rawBody !== undefined) {
    body = options.rawBody;
  } else if (jsonBody !== undefined) {
    headers["content-type"] = "application/json";
    body = JSON.stringify(jsonBody);
  }

  const send = options.onUploadProgress ? sendWithProgress(options.onUploadProgress) : sendByFetch;
  const reply = await send(connection.baseUrl + path, { method, headers, body, ...(options.signal ? { signal: options.signal } : {}) });
  if (!reply.ok) throw await errorFromReply(reply);

  if (options.expectBinary) return (await reply.blob()) as T;
  if (reply.status === 204) return undefined as T;
  const contentType = reply.headers.get("content-type") ?? "";
  if (contentType.includes("application/json")) return (await reply.json()) as T;
  // Every API route answers JSON. Anything else came from something that is
  // not the server (a web page, a proxy's own page, the client's own page),
  // and taking it for an answer would let a call "succeed" with an HTML blob.
  throw new ApiRequestError(reply.status, GENERIC_ERROR_CODE, `${NOT_JSON_REPLY} (${contentType || "no content type"})`);
}
