import { describe, expect, it, vi } from "vitest";

import { BASE_URL, fakeFetch, jsonReply, makeConnection } from "../../testSupport/fakeFetch";
import { apiRequest, NOT_JSON_REPLY } from "./apiRequest";
import { ApiRequestError } from "./ApiRequestError";

describe("apiRequest sends", () => {
  it.each([
    { name: "no token", token: null, authorization: undefined },
    { name: "an empty token", token: "", authorization: undefined },
    { name: "a token", token: "t", authorization: "Bearer t" },
  ])("the authorization header for $name", async ({ token, authorization }) => {
    const sent = fakeFetch();
    await apiRequest(makeConnection({ token }), "GET", "/api/auth/me");
    expect(sent[0]!.headers.authorization).toBe(authorization);
    expect(sent[0]!.url).toBe(`${BASE_URL}/api/auth/me`);
  });

  const form = new FormData();
  form.append("file", new Blob(["x"]), "x.bin");
  it.each([
    { name: "no body", args: [] as unknown[], body: undefined, contentType: undefined },
    { name: "null as JSON", args: [null], body: "null", contentType: "application/json" },
    { name: "an object as JSON", args: [{ email: "a@b" }], body: '{"email":"a@b"}', contentType: "application/json" },
    { name: "a form unchanged", args: [undefined, { rawBody: form }], body: form, contentType: undefined },
  ])("$name", async ({ args, body, contentType }) => {
    const sent = fakeFetch();
    await apiRequest(makeConnection(), "POST", "/api/x", ...args);
    expect(sent[0]!.method).toBe("POST");
    expect(sent[0]!.body).toBe(body);
    expect(sent[0]!.headers["content-type"]).toBe(contentType);
  });
});

describe("apiRequest failures", () => {
  it.each([
    {
      name: "the server's error body",
      reply: () => jsonReply({ error: "not found: note n1", code: "not_found" }, 404, "Not Found"),
      expected: { status: 404, code: "not_found", message: "not found: note n1" },
    },
    {
      name: "a body with only a message",
      reply: () => jsonReply({ message: "upstream down" }, 502, "Bad Gateway"),
      expected: { status: 502, code: "error", message: "upstream down" },
    },
    {
      name: "a null code",
      reply: () => jsonReply({ error: "odd", code: null }, 500, "Internal Server Error"),
      expected: { status: 500, code: "error", message: "odd" },
    },
    {
      name: "plain text",
      reply: () => new Response("Failed to parse the request body as JSON", { status: 400, statusText: "Bad Request" }),
      expected: { status: 400, code: "error", message: "Bad Request" },
    },
    {
      name: "an empty body",
      reply: () => new Response(null, { status: 404, statusText: "Not Found" }),
      expected: { status: 404, code: "error", message: "Not Found" },
    },
  ])("decode $name", async ({ reply, expected }) => {
    fakeFetch({ "*": reply });
    const failure = await apiRequest(makeConnection(), "GET", "/api/x").catch((thrown: unknown) => thrown);
    expect(failure).toBeInstanceOf(ApiRequestError);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).toMatchObject({ ...expected, name: "ApiRequestError" });
  });

  it("passes the web view's own network error on", async () => {
    const offline = new TypeError("Failed to fetch");
    fakeFetch({
      "*": () => {
        throw offline;
      },
    });
    await expect(apiRequest(makeConnection(), "GET", "/health")).rejects.toBe(offline);
  });
});

describe("apiRequest replies", () => {
  it.each([
    { name: "JSON", reply: () => jsonReply({ a: 1 }), options: {}, expected: "json" },
    {
      name: "JSON with a charset",
      reply: () => new Response('{"a":1}', { headers: { "content-type": "application/json; charset=utf-8" } }),
      options: {},
      expected: "json",
    },
    { name: "no content", reply: () => new Response(null, { status: 204 }), options: {}, expected: "nothing" },
    { name: "JSON asked as binary", reply: () => jsonReply({ a: 1 }), options: { expectBinary: true }, expected: '{"a":1}' },
    {
      name: "a file asked as binary",
      reply: () => new Response("PDF", { headers: { "content-type": "application/pdf" } }),
      options: { expectBinary: true },
      expected: "PDF",
    },
  ])("$name", async ({ reply, options, expected }) => {
    fakeFetch({ "*": reply });
    const value = await apiRequest(makeConnection(), "GET", "/api/x", undefined, options);
    if (expected === "json") expect(value).toEqual({ a: 1 });
    if (expected === "nothing") expect(value).toBeUndefined();
    if (expected !== "json" && expected !== "nothing") {
      // The fetch implementation's own Blob class, so compare by tag and content.
      expect(Object.prototype.toString.call(value)).toBe("[object Blob]");
      await expect((value as Blob).text()).resolves.toBe(expected);
    }
  });
});

describe("a 2xx reply that is not JSON", () => {
  // What a URL without a scheme reaches inside the shell: the client's own page skeleton.
  it.each([
    { name: "an HTML page", reply: () => new Response("<!doctype html><div id=root>", { headers: { "content-type": "text/html" } }), type: "text/html" },
    { name: "no content type", reply: () => new Response("ok"), type: "text/plain;charset=UTF-8" },
  ])("fails for $name instead of answering a blob", async ({ reply, type }) => {
    fakeFetch({ "*": reply });
    const failure = await apiRequest(makeConnection(), "GET", "/api/meta").catch((thrown: unknown) => thrown);
    expect(failure).toBeInstanceOf(ApiRequestError);
    expect(failure).toMatchObject({ status: 200, code: "error", message: `${NOT_JSON_REPLY} (${type})` });
  });
});

/**
 * A stand-in for the web view's XMLHttpRequest: records what was sent and
 * lets the test play the upload's progress and the reply (or its absence).
 */
class FakeXhr {
  static last: FakeXhr | null = null;
  method = "";
  url = "";
  headers: Record<string, string> = {};
  body: unknown = undefined;
  responseType = "";
  status = 0;
  statusText = "";
  responseText = "";
  aborted = false;
  private replyHeaders: Record<string, string> = {};
  upload: { onprogress: ((event: { lengthComputable: boolean; loaded: number; total: number }) => void) | null } = { onprogress: null };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  ontimeout: (() => void) | null = null;
  onabort: (() => void) | null = null;

  constructor() {
    FakeXhr.last = this;
  }
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  setRequestHeader(name: string, value: string) {
    this.headers[name] = value;
  }
  send(body: unknown) {
    this.body = body;
  }
  abort() {
    this.aborted = true;
    this.onabort?.();
  }
  getResponseHeader(name: string) {
    return this.replyHeaders[name.toLowerCase()] ?? null;
  }
  progress(loaded: number, total: number, lengthComputable = true) {
    this.upload.onprogress?.({ lengthComputable, loaded, total });
  }
  reply(status: number, statusText: string, body: string, contentType?: string) {
    Object.assign(this, { status, statusText, responseText: body, replyHeaders: contentType ? { "content-type": contentType } : {} });
    this.onload?.();
  }
}

describe("a request that reports its upload's progress", () => {
  const form = new FormData();
  form.append("file", new Blob(["abc"]), "scan.pdf");

  function send(signal?: AbortSignal) {
    vi.stubGlobal("XMLHttpRequest", FakeXhr);
    const seen: Array<[number, number]> = [];
    const answer = apiRequest(makeConnection({ token: "t" }), "POST", "/api/notes/n-1/attachments", undefined, {
      rawBody: form,
      onUploadProgress: (sent, total) => seen.push([sent, total]),
      ...(signal ? { signal } : {}),
    });
    return { answer: answer.catch((thrown: unknown) => ({ thrown })), seen, xhr: FakeXhr.last! };
  }

  it("sends the form unchanged with the session, reports each step and answers the reply's JSON", async () => {
    const { answer, seen, xhr } = send();
    expect([xhr.method, xhr.url, xhr.headers.authorization, xhr.body]).toEqual(["POST", `${BASE_URL}/api/notes/n-1/attachments`, "Bearer t", form]);
    xhr.progress(1, 3);
    xhr.progress(2, 3, false);
    xhr.progress(3, 3);
    xhr.reply(200, "OK", '{"id":41}', "application/json");
    expect(await answer).toEqual({ id: 41 });
    expect(seen).toEqual([
      [1, 3],
      [3, 3],
    ]);
  });

  it.each([
    {
      name: "the server's refusal as ApiRequestError",
      play: (xhr: FakeXhr) => xhr.reply(404, "Not Found", '{"error":"note n-1","code":"not_found"}', "application/json"),
      expected: (thrown: unknown) => expect(thrown).toMatchObject({ name: "ApiRequestError", status: 404, code: "not_found", message: "note n-1" }),
    },
    {
      name: "no reply as the web view's TypeError, which callers read as an outage",
      play: (xhr: FakeXhr) => xhr.onerror?.(),
      expected: (thrown: unknown) => expect(thrown).toBeInstanceOf(TypeError),
    },
    {
      name: "a 2xx page that is not the server's JSON as a failure",
      play: (xhr: FakeXhr) => xhr.reply(200, "OK", "<!doctype html>", "text/html"),
      expected: (thrown: unknown) => expect(thrown).toMatchObject({ status: 200, message: `${NOT_JSON_REPLY} (text/html)` }),
    },
  ])("fails with $name", async ({ play, expected }) => {
    const { answer, xhr } = send();
    play(xhr);
    expected(((await answer) as { thrown: unknown }).thrown);
  });

  it("stops the upload when the caller's signal aborts it", async () => {
    const controller = new AbortController();
    const { answer, xhr } = send(controller.signal);
    controller.abort();
    expect(xhr.aborted).toBe(true);
    expect(((await answer) as { thrown: unknown }).thrown).toMatchObject({ name: "AbortError" });
  });
});
