// Patient names reach the facade as docket names and note titles; no log
// line may carry them, whether the call succeeds or the server refuses it
// with a message that repeats the name.

import { expect, it, vi } from "vitest";

import { facadeFor } from "../../testSupport/facade";
import { makeNote, makeNotebook } from "../../testSupport/records";
import { ApiRequestError } from "../rest/ApiRequestError";

const PATIENT = "SMITH, John";

function recordAllLines(): string[] {
  const lines: string[] = [];
  for (const level of ["error", "warn", "info", "debug", "log"] as const) {
    vi.spyOn(console, level).mockImplementation((...values: unknown[]) => void lines.push(values.map(String).join(" ")));
  }
  return lines;
}

it("no line written while a docket and a note carry a patient's name holds that name", async () => {
  const lines = recordAllLines();
  const notebook = makeNotebook({ id: 7, name: PATIENT });
  const taken = () => Promise.reject(new ApiRequestError(409, "conflict", `conflict: a notebook named '${PATIENT}' already exists`));
  let refuse = false;
  const { api } = facadeFor({
    createNotebook: () => (refuse ? taken() : notebook),
    updateNotebook: () => (refuse ? taken() : notebook),
    createNote: () => (refuse ? taken() : makeNote({ title: PATIENT })),
    updateNote: () => (refuse ? taken() : makeNote({ title: PATIENT })),
    search: () => (refuse ? taken() : { hits: [], query: PATIENT }),
    uploadAttachment: () => Promise.reject(new ApiRequestError(400, "bad_request", `bad request: ${PATIENT}.pdf`)),
  });
  const steps = () => [
    api.createNotebook(PATIENT, { is_shared: true }),
    api.updateNotebook(7, { name: PATIENT }),
    api.saveNote({ notebook_id: 7, title: PATIENT, body_md: `# ${PATIENT}`, tags: [PATIENT] }),
    api.saveNote({ id: "n-1", notebook_id: 7, title: PATIENT, body_md: PATIENT, tags: [] }),
    api.listNotes({ search: PATIENT }),
    api.addAttachment({ note_id: "n-1", file: new Blob([Uint8Array.of(1)]), mime_type: "application/pdf", filename: `${PATIENT}.pdf` }),
  ];
  await Promise.allSettled(steps());
  refuse = true;
  const outcomes = await Promise.allSettled(steps());
  expect(outcomes.every((outcome) => outcome.status === "rejected")).toBe(true);
  expect(lines.length).toBeGreaterThan(0);
  expect(lines.filter((line) => line.includes("SMITH"))).toEqual([]);
  expect(lines).toContain("[api.createNotebook] notebook created {id=7, is_shared=false}");
});
