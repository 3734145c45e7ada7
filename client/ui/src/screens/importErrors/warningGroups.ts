// The import errors dialog's texts, groups, row keys and copy texts.

import type { EnexErrorDetail } from "../../services/api";

export const OTHER_PHASE = "other";
/** A row's key: its group's position × this + its position inside the group. */
export const ROW_KEY_STRIDE = 10_000;
export const COPIED_MS = 2000;

export const ERRORS_TEXT = {
  columns: ["Note", "Error", ""],
  untitled: "(untitled)",
  copy: "Copy",
  copyRowTitle: "Copy this row",
  copied: "Copied!",
  close: "Close",
  issues: " The following items had issues — they were skipped, but the rest of the import completed normally.",
} as const;

export interface WarningGroup {
  phase: string;
  count: number;
  items: EnexErrorDetail[];
}

const phaseOf = (detail: EnexErrorDetail) => detail.phase || OTHER_PHASE;
const byLocale = (a: string, b: string) => a.localeCompare(b);

export function groupWarnings(errors: readonly EnexErrorDetail[]): WarningGroup[] {
  const groups = new Map<string, EnexErrorDetail[]>();
  for (const detail of errors) {
    const phase = phaseOf(detail);
    groups.set(phase, [...(groups.get(phase) ?? []), detail]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => byLocale(a, b))
    .map(([phase, items]) => ({ phase, count: items.length, items: [...items].sort((a, b) => byLocale(a.title, b.title)) }));
}

export function rowKey(groupIndex: number, itemIndex: number): number {
  return groupIndex * ROW_KEY_STRIDE + itemIndex;
}

/** One warning as copied: the title as received, empty included. */
export function copyLine(phase: string, detail: EnexErrorDetail): string {
  return `[${phase || OTHER_PHASE}] ${detail.title}: ${detail.message}`;
}

/** Every warning in the order the server sent them. */
export function copyAllText(errors: readonly EnexErrorDetail[]): string {
  return errors.map((detail) => copyLine(phaseOf(detail), detail)).join("\n");
}

export function headerText(count: number): string {
  return `Import finished — ${count} ${count === 1 ? "warning" : "warnings"}`;
}

export function summaryText(notes: number, attachments: number, sourceFile: string | null | undefined, warnings: number): string {
  let text = `${notes.toLocaleString()} ${notes === 1 ? "note" : "notes"} imported successfully`;
  if (attachments > 0) text += ` (${attachments.toLocaleString()} attachments)`;
  if (sourceFile) text += ` from ${sourceFile}`;
  text += ".";
  if (warnings > 0) text += ERRORS_TEXT.issues;
  return text;
}

export function chipText(group: WarningGroup): string {
  return `${group.phase} · ${group.count}`;
}

export function chipTitle(group: WarningGroup): string {
  return `${group.count} ${group.count === 1 ? "issue" : "issues"} in ${group.phase}`;
}

export function copyAllLabel(count: number): string {
  return `Copy all (${count})`;
}
