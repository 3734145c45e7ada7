import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { ApiRequestError } from "../../services/rest/ApiRequestError";
import type { NotebookAclEntry, NotebookGrant, Peer } from "../../services/rest/wire";
import { deferred } from "../../testSupport/fakeRestApi";
import { renderWithServices, servicesForTest } from "../../testSupport/services";
import { aggregateAccess, bulkCandidates } from "./bulkAccess";
import { BulkManageNotebookAccessModal } from "./BulkManageNotebookAccessModal";
import { ImportShareModal } from "./ImportShareModal";
import { ShareNotebookModal } from "./ShareNotebookModal";
import { ShareNoteModal } from "./ShareNoteModal";

const PEERS: Peer[] = [
  { id: "u-dana", display_name: "Dana Doctor", role: "doctor" },
  { id: "u-nora", display_name: "Nora Nurse", role: "nurse" },
  { id: "u-dora", display_name: "Dora Doctor", role: "doctor" },
];

const grant = (userId: string, permission: NotebookGrant): NotebookAclEntry => {
  const peer = PEERS.find((entry) => entry.id === userId)!;
  return { user_id: userId, user_email: `${userId}@clinic.test`, user_display_name: peer.display_name, permission, granted_at: "2026-12-15 08:00:00" };
};

/** The server's grant tables, changed by the dialog's calls. */
function aclServer(initial: Record<number, NotebookAclEntry[]>, refuse: (notebookId: number, userId: string) => Error | null = () => null) {
  const acl = new Map(Object.entries(initial).map(([id, lines]) => [Number(id), [...lines]]));
  return {
    acl,
    answers: {
      listPeers: () => PEERS,
      listNotebookAcl: (id: number) => {
        const lines = acl.get(id);
        if (!lines) throw new ApiRequestError(403, "forbidden", "forbidden: only the notebook owner or a clinic admin can manage access");
        return lines;
      },
      grantNotebookAcl: (id: number, userId: string, permission: NotebookGrant) => {
        const refusal = refuse(id, userId);
        if (refusal) throw refusal;
        const lines = (acl.get(id) ?? []).filter((line) => line.user_id !== userId);
        lines.push(grant(userId, permission));
        acl.set(id, lines);
        return grant(userId, permission);
      },
      revokeNotebookAcl: (id: number, userId: string) => {
        const refusal = refuse(id, userId);
        if (refusal) throw refusal;
        acl.set(id, (acl.get(id) ?? []).filter((line) => line.user_id !== userId));
        return { ok: true };
      },
    },
  };
}

let logLines: string[];
beforeEach(() => {
  logLines = [];
  for (const level of ["error", "warn", "info"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logLines.push(args.join(" ")));
  }
});

const row = (name: string) => screen.getAllByText(name).map((element) => element.closest(".share-modal__row") as HTMLElement).find(Boolean)!;
const sectionOf = (title: string) => screen.getByText(title).closest(".share-modal__section") as HTMLElement;

describe("bulk access", () => {
  it("aggregates levels per user and keeps partial users as candidates", () => {
    const acl = new Map([
      [1, [grant("u-nora", "read")]],
      [2, [grant("u-nora", "write"), grant("u-dana", "read")]],
      [3, [grant("u-dana", "read")]],
    ]);
    const lines = aggregateAccess([1, 2, 3], acl);
    expect(lines.map((line) => [line.user_display_name, line.level, line.notebookIds])).toEqual([
      ["Dana Doctor", "read", [2, 3]],
      ["Nora Nurse", "mixed", [1, 2]],
    ]);
    expect(bulkCandidates(PEERS, lines, 3).map((candidate) => [candidate.peer.id, candidate.alreadyOn])).toEqual([
      ["u-dana", 2],
      ["u-nora", 2],
      ["u-dora", 0],
    ]);
  });

  it("shows a mixed user on 2 of 3, and after Apply at read shows read on 3 of 3 and no longer offers them", async () => {
    const server = aclServer({ 1: [grant("u-nora", "read")], 2: [grant("u-nora", "write")], 3: [] });
    const onChanged = vi.fn();
    const { services } = servicesForTest(server.answers);
    renderWithServices(
      <BulkManageNotebookAccessModal notebookIds={[1, 2, 3]} notebookNamesById={{ 1: "SMITH, John", 2: "DOE, Jane" }} onClose={vi.fn()} onChanged={onChanged} />,
      services,
    );
    expect(screen.getByText("Manage access · 3 dockets")).toBeTruthy();
    expect(screen.getByText("Selected dockets (3)").closest("details")!.textContent).toContain("#3");
    await screen.findByText("mixed");
    const withAccess = sectionOf("People with access");
    const nora = within(withAccess).getByText("Nora Nurse").closest(".share-modal__row") as HTMLElement;
    expect(nora.querySelector(".perm-badge")!.getAttribute("title")).toBe("User has different permission levels on different dockets");
    expect(nora.textContent).toContain("on 2 of 3 selected");
    expect(within(nora).getByRole("button", { name: "Revoke" }).title).toBe("Revoke from all 2 dockets where they have access");

    const adding = sectionOf("Add someone");
    fireEvent.change(within(adding).getByRole("combobox"), { target: { value: "read" } });
    const candidate = within(adding).getByText("Nora Nurse").closest(".share-modal__row") as HTMLElement;
    expect(candidate.textContent).toContain("nurse · already on 2 of 3");
    const apply = within(candidate).getByRole("button", { name: "Apply" });
    expect(apply.title).toBe("Grant read access on all 3 selected dockets");
    fireEvent.click(apply);

    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(within(sectionOf("People with access")).getByText("Nora Nurse").closest(".share-modal__row")!.textContent).toContain("on 3 of 3 selected"));
    const after = within(sectionOf("People with access")).getByText("Nora Nurse").closest(".share-modal__row")!;
    expect(after.querySelector(".perm-badge")!.className).toBe("perm-badge perm-read");
    expect(within(sectionOf("Add someone")).queryByText("Nora Nurse")).toBeNull();
    expect([...server.acl.values()].map((lines) => lines.map((line) => line.permission))).toEqual([["read"], ["read"], ["read"]]);
  });

  it("reports a revoke that failed on one of two dockets, line by line, and counts an unreadable docket as having none", async () => {
    const server = aclServer({ 1: [grant("u-nora", "read")], 2: [grant("u-nora", "read")] }, (id, userId) =>
      id === 2 && userId === "u-nora" ? new ApiRequestError(500, "internal", "internal: database is locked") : null,
    );
    const { services } = servicesForTest(server.answers);
    renderWithServices(
      <BulkManageNotebookAccessModal notebookIds={[1, 2, 9]} notebookNamesById={{ 1: "SMITH, John", 2: "SMITH, John" }} onClose={vi.fn()} onChanged={vi.fn()} />,
      services,
    );
    const nora = await waitFor(() => within(sectionOf("People with access")).getByText("Nora Nurse").closest(".share-modal__row") as HTMLElement);
    fireEvent.click(within(nora).getByRole("button", { name: "Revoke" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("⚠ Revoke succeeded for 1 of 2 dockets. Failures:\nSMITH, John: internal: database is locked");
    expect(logLines.some((line) => line.startsWith("[BulkManageNotebookAccessModal.refresh] ACL fetch failed for docket {notebookId=9"))).toBe(true);
    expect(logLines.some((line) => line.includes("[BulkManageNotebookAccessModal.revokeAcross] per-docket revoke failed {notebookId=2, userId=u-nora, err=ApiRequestError 500 internal}"))).toBe(true);
    expect(logLines.filter((line) => line.includes("SMITH"))).toEqual([]);
  });

  it("draws nothing for no dockets", () => {
    const { services } = servicesForTest();
    const { container } = renderWithServices(
      <BulkManageNotebookAccessModal notebookIds={[]} notebookNamesById={{}} onClose={vi.fn()} onChanged={vi.fn()} />,
      services,
    );
    expect(container.innerHTML).toBe("");
  });
});

describe("one docket", () => {
  it("grants at the chosen level with only the acting row busy, then shows the grant", async () => {
    const server = aclServer({ 4: [] });
    const held = deferred<void>();
    const { services } = servicesForTest({
      ...server.answers,
      grantNotebookAcl: async (id: number, userId: string, permission: NotebookGrant) => {
        await held.promise;
        return server.answers.grantNotebookAcl(id, userId, permission);
      },
    });
    renderWithServices(<ShareNotebookModal notebookId={4} notebookName="SMITH, John" variant="share" onClose={vi.fn()} />, services);
    expect(screen.getByText("Share docket · SMITH, John")).toBeTruthy();
    await screen.findByText("Only the docket’s owner has access right now.");
    const level = screen.getByRole("combobox") as HTMLSelectElement;
    expect(level.value).toBe("write");
    expect([...level.options].map((option) => option.text)).toEqual(["Read", "Write", "Admin", "Limited (only notes shared with them)"]);
    fireEvent.change(level, { target: { value: "read" } });
    fireEvent.click(within(row("Nora Nurse")).getByRole("button", { name: "Share" }));
    const buttons = within(sectionOf("Add someone")).getAllByRole("button");
    expect(buttons.map((button) => [button.textContent, button.hasAttribute("disabled")])).toEqual([
      ["Share", false],
      ["Sharing…", true],
      ["Share", false],
    ]);
    held.resolve();
    const line = await waitFor(() => within(sectionOf("People with access")).getByText("Nora Nurse").closest(".share-modal__row")!);
    expect(line.querySelector(".perm-badge")!.className).toBe("perm-badge perm-read");
    expect(logLines.filter((text) => text.includes("SMITH"))).toEqual([]);
  });

  it("shows the server's refusal, and revokes only after the confirmation", async () => {
    const server = aclServer({ 4: [grant("u-nora", "read")] }, (_id, userId) =>
      userId === "u-dana" ? new ApiRequestError(409, "conflict", "conflict: that user already owns this notebook") : null,
    );
    const { services } = servicesForTest(server.answers);
    renderWithServices(<ShareNotebookModal notebookId={4} notebookName="<b>SMITH</b>" variant="manage" onClose={vi.fn()} />, services);
    expect(screen.getByText("Manage access · <b>SMITH</b>")).toBeTruthy();
    fireEvent.click(within(await waitFor(() => row("Dana Doctor"))).getByRole("button", { name: "Share" }));
    expect((await screen.findByRole("alert")).textContent).toBe("⚠ conflict: that user already owns this notebook");

    fireEvent.click(within(sectionOf("People with access")).getByRole("button", { name: "Revoke" }));
    const confirm = screen.getByRole("dialog", { name: "Revoke access?" });
    expect(confirm.querySelector(".confirm-body")!.textContent).toBe(
      "Remove Nora Nurse from docket <b>SMITH</b>? They will lose access immediately and any notes shared with them via this docket will no longer be visible (per-note ACL is unaffected).",
    );
    expect([...confirm.querySelectorAll("strong")].map((element) => element.textContent)).toEqual(["Nora Nurse", "<b>SMITH</b>"]);
    fireEvent.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect(server.acl.get(4)).toHaveLength(1);
    fireEvent.click(within(sectionOf("People with access")).getByRole("button", { name: "Revoke" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Revoke access?" })).getByRole("button", { name: "Revoke" }));
    await screen.findByText("Only the docket’s owner has access right now.");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("one note", () => {
  it("shares at write and drops the colleague from the candidates", async () => {
    const grants: NotebookAclEntry[] = [];
    const { services, callsOf } = servicesForTest({
      listPeers: () => PEERS,
      listNoteAcl: () => grants.map((line) => ({ ...line, granted_by_user_id: "u-1" })),
      grantNoteAcl: (_id: string, userId: string) => {
        grants.push(grant(userId, "write"));
        return { ...grant(userId, "write"), granted_by_user_id: "u-1" };
      },
    });
    renderWithServices(<ShareNoteModal noteId="n-1" noteTitle="" onClose={vi.fn()} />, services);
    expect(screen.getByText("Share “Untitled”")).toBeTruthy();
    await screen.findByText("Only the note’s author + people with docket-level access can see this note right now.");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: " NURSE " } });
    expect(within(sectionOf("Add someone")).getAllByRole("button").length).toBe(1);
    fireEvent.click(within(row("Nora Nurse")).getByRole("button", { name: "Share" }));
    await waitFor(() => expect(within(sectionOf("Add someone")).getByText("No matches.")).toBeTruthy());
    expect(callsOf("grantNoteAcl").map((call) => call.args)).toEqual([["n-1", "u-nora", "write"]]);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });
    expect(within(sectionOf("Add someone")).getAllByRole("button").map((button) => button.textContent)).toEqual(["Share", "Share"]);
  });
});

describe("import share picker", () => {
  it("selects only the filtered peers, and states what Continue will do", async () => {
    const onSubmit = vi.fn();
    const { services } = servicesForTest({ listPeers: () => PEERS });
    renderWithServices(<ImportShareModal onSubmit={onSubmit} onCancel={vi.fn()} />, services);
    await screen.findByText("Nora Nurse");
    const proceed = () => screen.getAllByRole("button").find((button) => button.textContent!.startsWith("Continue"))!;
    expect([proceed().textContent, proceed().title, proceed().hasAttribute("disabled")]).toEqual(["Continue", "Pick at least one user, or click Skip", true]);
    expect(screen.getByRole("button", { name: "Clear" }).hasAttribute("disabled")).toBe(true);

    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "doctor" } });
    fireEvent.click(screen.getByRole("button", { name: "Select all" }));
    expect([proceed().textContent, proceed().title]).toEqual(["Continue (2)", "Import and share with 2 users"]);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "zzz" } });
    expect(screen.getByRole("button", { name: "Select all" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("No matches.")).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });
    fireEvent.click(screen.getByText("Dana Doctor"));
    expect([proceed().textContent, proceed().title]).toEqual(["Continue (1)", "Import and share with 1 user"]);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "read" } });
    fireEvent.click(proceed());
    expect(onSubmit).toHaveBeenCalledWith({ user_ids: ["u-dora"], permission: "read" });

    fireEvent.click(screen.getByRole("button", { name: "Skip — import only" }));
    expect(onSubmit).toHaveBeenLastCalledWith(null);
  });

  it("drops a peer list that arrives after the dialog closed", async () => {
    const late = deferred<Peer[]>();
    const { services } = servicesForTest({ listPeers: () => late.promise });
    const errors = vi.spyOn(console, "error");
    const view = renderWithServices(<ImportShareModal onSubmit={vi.fn()} onCancel={vi.fn()} />, services);
    expect(screen.getByText("Loading peers…")).toBeTruthy();
    view.unmount();
    late.resolve(PEERS);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(errors).not.toHaveBeenCalled();
  });
});
