import { describe, expect, it } from "vitest";

import { facadeFor } from "../../testSupport/facade";

describe("the admin members", () => {
  const file = new Blob(["vmbak"]);
  it.each([
    { member: "listUsers", call: (api: ReturnType<typeof facadeFor>["api"]) => api.listUsers(), entry: "listUsers", args: [] },
    { member: "createUser", call: (api: ReturnType<typeof facadeFor>["api"]) => api.createUser({ email: "a@b.c", display_name: "A", role: "nurse", password: "long enough" }), entry: "createUser", args: [{ email: "a@b.c", display_name: "A", role: "nurse", password: "long enough" }] },
    { member: "updateUser", call: (api: ReturnType<typeof facadeFor>["api"]) => api.updateUser("u-2", { active: true }), entry: "updateUser", args: ["u-2", { active: true }] },
    { member: "deactivateUser", call: (api: ReturnType<typeof facadeFor>["api"]) => api.deactivateUser("u-2"), entry: "deactivateUser", args: ["u-2"] },
    { member: "listAudit", call: (api: ReturnType<typeof facadeFor>["api"]) => api.listAudit({ limit: 300 }), entry: "listAudit", args: [{ limit: 300 }] },
    { member: "createBackup", call: (api: ReturnType<typeof facadeFor>["api"]) => api.createBackup("a long password"), entry: "createBackup", args: ["a long password"] },
    { member: "restoreBackup", call: (api: ReturnType<typeof facadeFor>["api"]) => api.restoreBackup(file, "a long password"), entry: "restoreBackup", args: [file, "a long password"] },
  ])("$member passes its call on with the session's connection and the answer back", async ({ call, entry, args }) => {
    const answer = { answered: entry };
    const { api, calls } = facadeFor({ [entry]: () => answer });
    await expect(call(api)).resolves.toBe(answer);
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatchObject({ entry, args, connection: { token: "tok-1" } });
  });

  it("refuses nothing itself: a server refusal reaches the console as it came", async () => {
    const refusal = new Error("conflict: a user with email 'a@b.c' already exists");
    const { api } = facadeFor({ createUser: () => Promise.reject(refusal) });
    await expect(api.createUser({ email: "a@b.c", display_name: "A", role: "nurse", password: "long enough" })).rejects.toBe(refusal);
  });
});
