// Renaming a docket: the one road of the sidebar's inline field and of the
// rename dialog. The name is checked here, before any request, so both
// places refuse the same names; the server still decides whether it is free.

import type { WorkspacePorts } from "./ports";
import { reloadAfter } from "./reload";

/** The longest docket name, in characters: longer names run off the crumb, the pills and the new-note selector. */
export const NOTEBOOK_NAME_MAX = 120;

export const NOTEBOOK_NAME_TEXT = {
  empty: "Docket name can't be empty.",
  tooLong: `Docket name can't be longer than ${NOTEBOOK_NAME_MAX} characters.`,
} as const;

/** Why a trimmed name cannot be a docket's, or null when it can. Characters are code points, as people count them. */
export function notebookNameProblem(name: string): string | null {
  if (name === "") return NOTEBOOK_NAME_TEXT.empty;
  if ([...name].length > NOTEBOOK_NAME_MAX) return NOTEBOOK_NAME_TEXT.tooLong;
  return null;
}

export type RenameOutcome = { kind: "renamed" } | { kind: "unchanged" } | { kind: "refused"; text: string };

/** What a rename of `currentName` to `typed` would do, decided at once, before any request. */
export function renameStep(typed: string, currentName: string | undefined): { kind: "send"; name: string } | Exclude<RenameOutcome, { kind: "renamed" }> {
  const name = typed.trim();
  const problem = notebookNameProblem(name);
  if (problem !== null) return { kind: "refused", text: problem };
  if (name === currentName) return { kind: "unchanged" };
  return { kind: "send", name };
}

/**
 * Renames docket `id` to the trimmed `typed` name. A name refused here sends
 * nothing; the server's refusal (a name already taken) is thrown as it came.
 * What shows docket names is reloaded before the rename counts as done.
 */
export async function renameNotebook(ports: WorkspacePorts, id: number, typed: string, currentName: string | undefined): Promise<RenameOutcome> {
  const step = renameStep(typed, currentName);
  if (step.kind !== "send") return step;
  await ports.api.updateNotebook(id, { name: step.name });
  await reloadAfter(ports, "notebookRename");
  return { kind: "renamed" };
}
