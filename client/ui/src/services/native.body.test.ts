// The page as the shell serves it (from velmora://app/): the large calls go as a request body to
// the app's own scheme, every other call through the channel.

import { afterEach, describe, expect, it, vi } from "vitest";

import { freshServices, installFakeShell, removeFakeShell } from "../testSupport/fakeShell";

interface Sent {
  url: string;
  init: RequestInit;
}

function fakeScheme(answer: () => Response | Promise<Response>): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal("location", new URL("velmora://app/"));
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ url, init });
      return answer();
    }),
  );
  return sent;
}

async function bodyBytes(init: RequestInit): Promise<Uint8Array> {
  return new Uint8Array(await new Response(init.body).arrayBuffer());
}

afterEach(() => {
  removeFakeShell();
  vi.unstubAllGlobals();
});

describe("calls carried as a request body", () => {
  const note = { title: "t", body: "b", attachments: [{ filename: "a.png", mime_type: "image/png", data_base64: "AAH/" }] };

  it.each([
    { name: "an answer", answer: () => Response.json({ destination: "/out.md", kind: "markdown" }), settles: "resolves", value: { destination: "/out.md", kind: "markdown" } },
    { name: "a failure", answer: () => new Response("attachment a.png: base64 decode: bad", { status: 422 }), settles: "rejects", value: "attachment a.png: base64 decode: bad" },
    { name: "a failed request", answer: () => Promise.reject(new TypeError("Load failed")), settles: "rejects", value: "Load failed" },
  ])("an export's message goes whole; $name settles the call", async ({ answer, settles, value }) => {
    const shell = installFakeShell();
    const sent = fakeScheme(answer);
    const { native } = await freshServices();
    const settled = native.exportNoteMarkdown(note, "/out.md");
    if (settles === "resolves") await expect(settled).resolves.toEqual(value);
    else await expect(settled).rejects.toBe(value);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.url).toBe("/.native-call");
    expect(sent[0]!.init.method).toBe("POST");
    expect(sent[0]!.init.headers).toEqual({ "Content-Type": "application/json", "Velmora-Native-Call": "1" });
    expect(JSON.parse(sent[0]!.init.body as string)).toEqual({ cmd: "export_note_markdown", args: { note, dest: "/out.md" } });
    expect(shell.calls).toEqual([]);
  });

  it.each([
    { name: "a byte array", bytes: new Uint8Array([0, 1, 255]) },
    { name: "a list of numbers", bytes: [0, 1, 255] },
    { name: "no bytes", bytes: new Uint8Array() },
  ])("an attachment's bytes, given as $name, follow the message raw", async ({ bytes }) => {
    installFakeShell();
    const sent = fakeScheme(() => Response.json("/tmp/velmora/é-1.png"));
    const { native } = await freshServices();
    await expect(native.openAttachmentInDefaultApp({ filename: "é.png", mime: "image/png", bytes })).resolves.toBe("/tmp/velmora/é-1.png");
    const headers = sent[0]!.init.headers as Record<string, string>;
    const message = new TextEncoder().encode(JSON.stringify({ cmd: "open_attachment_in_default_app", args: { args: { filename: "é.png", mime: "image/png" } } }));
    // A length in bytes, not characters: the name's é is two of them.
    expect(headers["Velmora-Message-Length"]).toBe(String(message.length));
    expect(headers["Velmora-Native-Call"]).toBe("1");
    expect(await bodyBytes(sent[0]!.init)).toEqual(new Uint8Array([...message, ...Array.from(bytes)]));
  });

  it("every other call keeps to the channel", async () => {
    const shell = installFakeShell({ stat_file_size: 7 });
    const sent = fakeScheme(() => Response.json(null));
    const { native } = await freshServices();
    await expect(native.statFileSize("/x")).resolves.toBe(7);
    expect(shell.callsOf("stat_file_size")).toEqual([{ path: "/x" }]);
    expect(sent).toEqual([]);
  });
});
