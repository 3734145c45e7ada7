// The note editor end to end: the packed page against a real server, notes
// opened from the note list, every save checked on the wire and on the server.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page, Request } from "playwright-core";

import { restApi } from "../src/services/rest/restApi";
import type { ServerConnection } from "../src/services/rest/apiRequest";
import { useBrowser } from "./support/browser";
import { createClinic, type Clinic, type ClinicUser } from "./support/clinic";
import { usePageServer } from "./support/probePage";
import { defaultAdmin, startServer, type RunningServer } from "./support/server";
import { savedConnection } from "./support/session";

const { open } = useBrowser();
const pages = usePageServer();
let server: RunningServer;
let clinic: Clinic;

beforeAll(async () => {
  server = await startServer({ bootstrapAdmin: defaultAdmin });
  clinic = await createClinic(server);
});
afterAll(async () => {
  await server?.stop();
});

async function connectionOf(user: ClinicUser): Promise<ServerConnection> {
  return { baseUrl: server.baseUrl, token: await user.token() };
}

/** A docket of the user's with notes of the given titles and bodies; answers the notes' ids. */
async function docketWith(user: ClinicUser, name: string, notes: { title: string; body?: string }[]) {
  const c = await connectionOf(user);
  const docket = await restApi.createNotebook(c, { name, is_shared: false });
  const ids: string[] = [];
  for (const note of notes) ids.push((await restApi.createNote(c, { notebook_id: docket.id, title: note.title, body: note.body ?? "", tags: [] })).id);
  return { docket, ids, c };
}

/** Every PATCH of a note the page sends, with its body. */
function recordPatches(page: Page): { id: string; body: Record<string, unknown>; at: number }[] {
  const patches: { id: string; body: Record<string, unknown>; at: number }[] = [];
  page.on("request", (request: Request) => {
    const match = /\/api\/notes\/([0-9a-f-]+)$/.exec(new URL(request.url()).pathname);
    if (match && request.method() === "PATCH") patches.push({ id: match[1]!, body: JSON.parse(request.postData() ?? "{}"), at: Date.now() });
  });
  return patches;
}

async function signedIn(user: ClinicUser) {
  const opened = await open(`${pages.origin()}/`, { storage: savedConnection(server.baseUrl) });
  await opened.page.setViewportSize({ width: 1280, height: 800 });
  await user.signIn(opened.page);
  return opened;
}

/** Opens the note through the sidebar's docket and the note list. */
async function openNote(page: Page, docket: string, title: string) {
  await page.locator(".sidebar").getByText(docket, { exact: true }).click();
  await page.locator(".note-card, .note-row").filter({ hasText: title }).first().click();
  await expect.poll(() => page.locator(".title-input").inputValue()).toBe(title);
  await page.locator(".editor-body .ProseMirror").waitFor();
}

const status = (page: Page) => page.locator(".timestamps").textContent();

describe("autosave", () => {
  it("saves once, 500 ms after the last key, in the stored dialect; opening a note saves nothing", async () => {
    const { ids, c } = await docketWith(clinic.dana, "Autosave", [{ title: "Typed" }]);
    const { page } = await signedIn(clinic.dana);
    const patches = recordPatches(page);
    await openNote(page, "Autosave", "Typed");
    await page.locator(".editor-body .ProseMirror").click();
    await page.keyboard.type("Hello ", { delay: 50 });
    await page.keyboard.press("ControlOrMeta+b");
    await page.keyboard.type("world", { delay: 50 });
    const lastKey = Date.now();
    await expect.poll(() => status(page), { timeout: 5_000 }).toMatch(/ • saved ✓$/);
    expect(patches.map((patch) => patch.id)).toEqual([ids[0]]);
    expect(patches[0]!.at - lastKey).toBeGreaterThanOrEqual(450);
    expect((await restApi.getNote(c, ids[0]!)).body).toBe("Hello **world**");
    await expect.poll(() => status(page), { timeout: 4_000 }).not.toMatch(/saved/);

    const again = await signedIn(clinic.dana);
    const quiet = recordPatches(again.page);
    await openNote(again.page, "Autosave", "Typed");
    await again.page.waitForTimeout(3_000);
    expect(quiet).toEqual([]);
  });
});
