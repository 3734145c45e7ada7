import { describe, expect, it, vi } from "vitest";

import { ApiRequestError } from "../../services/rest/ApiRequestError";
import { DOCKET_NAME_TEXT, renameDocket } from "./docketFlows";

function ports(update: () => Promise<void> = async () => undefined) {
  return { api: { updateNotebook: vi.fn(update) }, reloadLibrary: vi.fn(async () => undefined) };
}

describe("renameDocket", () => {
  it.each([
    { name: "a trimmed new name", typed: "  Gamma  ", outcome: { kind: "renamed" }, sent: "Gamma" },
    { name: "120 characters, some outside the BMP", typed: "𝔸".repeat(20) + "a".repeat(100), outcome: { kind: "renamed" }, sent: "𝔸".repeat(20) + "a".repeat(100) },
    { name: "the same name", typed: " beta ", outcome: { kind: "unchanged" }, sent: null },
    { name: "a blank name", typed: "   ", outcome: { kind: "refused", text: DOCKET_NAME_TEXT.empty }, sent: null },
    { name: "121 characters", typed: "a".repeat(121), outcome: { kind: "refused", text: "Docket name can't be longer than 120 characters." }, sent: null },
    { name: "300 characters, as pasted", typed: "SMITH, John ".repeat(25), outcome: { kind: "refused", text: DOCKET_NAME_TEXT.tooLong }, sent: null },
  ])("$name", async ({ typed, outcome, sent }) => {
    const fake = ports();
    expect(await renameDocket(fake, 2, typed, "beta")).toEqual(outcome);
    expect(fake.api.updateNotebook.mock.calls).toEqual(sent === null ? [] : [[2, { name: sent }]]);
    expect(fake.reloadLibrary).toHaveBeenCalledTimes(sent === null ? 0 : 1);
  });

  it("passes the server's refusal on and reloads nothing", async () => {
    const refusal = new ApiRequestError(409, "conflict", "conflict: another notebook is already named 'Alpha'");
    const fake = ports(() => Promise.reject(refusal));
    await expect(renameDocket(fake, 2, "Alpha", "beta")).rejects.toBe(refusal);
    expect(fake.reloadLibrary).not.toHaveBeenCalled();
  });
});
