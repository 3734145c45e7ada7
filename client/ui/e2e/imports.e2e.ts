import { expect, it } from "vitest";

import type { ImportJob } from "../src/services/rest/wire";
import { useBrowser } from "./support/browser";
import { BROKEN_EXPORT } from "./support/enexFixture";
import { openProbe, usePageServer } from "./support/probePage";
import { defaultAdmin } from "./support/server";
import { useServer } from "./support/testServer";

const { open } = useBrowser();
const pages = usePageServer();
const started = useServer();

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

it("streams an export through the native upload, follows its job and maps the summary", async () => {
  const { page, bridgeCalls } = await openProbe(open, pages.origin(), {
    bridge: { enex: { text: BROKEN_EXPORT, filename: "clinic.enex" } },
  });
  const requests: { method: string; path: string; at: number }[] = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith("/api/admin/import-enex")) {
      requests.push({ method: request.method(), path: url.pathname + url.search, at: Date.now() });
    }
  });
  let answeredAt = 0;
  page.on("response", (response) => {
    if (response.request().method() === "POST" && response.url().includes("/api/admin/import-enex")) answeredAt = Date.now();
  });

  const { summary, progress } = await page.evaluate(
    async ({ baseUrl, admin }) => {
      const { api } = window.probe;
      api.setServerUrl(baseUrl);
      await api.login(admin.email, admin.password);
      const seen: ImportJob[] = [];
      const result = await api.importEnexBulk("/home/desk/exports/clinic.enex", "ignored name", (job) => seen.push(job));
      return { summary: result, progress: seen };
    },
    { baseUrl: started.server.baseUrl, admin: defaultAdmin },
  );

  const posts = requests.filter((request) => request.method === "POST");
  expect(posts).toHaveLength(1);
  const jobId = /job_id=(.*)$/.exec(posts[0]!.path)![1]!;
  expect(jobId).toMatch(UUID_V4);
  const polls = requests.filter((request) => request.method === "GET");
  expect(polls.length).toBeGreaterThanOrEqual(1);
  for (const poll of polls) expect(poll.path).toBe(`/api/admin/import-enex/jobs/${jobId}`);
  // The last look at the job comes after the upload was answered.
  expect(polls.at(-1)!.at).toBeGreaterThanOrEqual(answeredAt);
  expect(progress.at(-1)?.phase).toEqual({ kind: "complete" });

  const upload = (await bridgeCalls()).find((call) => call.cmd === "upload_enex_file")!;
  expect(upload.args.args).toMatchObject({ server_url: started.server.baseUrl, file_path: "/home/desk/exports/clinic.enex", notebook_name: null, job_id: jobId });

  expect(summary).toMatchObject({
    source_file: "clinic.enex",
    notes_imported: 2,
    attachments_imported: 0,
    template_origins_resolved: 0,
    master_links_added: 0,
  });
  expect(summary.notebook_name).toBeUndefined();
  expect(summary.notebook_ids).toHaveLength(1);
  expect(Object.values(summary.notes_per_notebook ?? {})).toEqual([2]);
  // One broken note, one entry: the pass that met it first reports it.
  expect(summary.error_details.map((detail) => detail.phase)).toEqual(["pass1"]);
});
