// Turning a note into a template and back. A template leaves its docket's list
// and All notes, so the turn asks first and its toast offers the way back; the
// way back asks nothing, since it only returns the note to where it was.

import { describeFailure } from "../../services/describeFailure";
import { errorText, namingNote } from "../../shared/format";
import { strong } from "../workspaceState";
import type { WorkspacePorts } from "./ports";
import { reloadAfter } from "./reload";

export const TEMPLATE_TEXT = {
  confirmTitle: "Use as template?",
  confirmAfter:
    " will leave its docket and All notes and show under Templates, where staff start new notes from it.",
  confirmLabel: "Use as template",
  marked: "Marked as template: it now shows under Templates.",
  unmarked: "Back in its docket: no longer a template.",
  undo: "Undo",
  failed: "Could not change the template mark: ",
} as const;

/** Long enough to find and press Undo. */
export const TEMPLATE_TOAST_MS = 8_000;
export const TEMPLATE_FAILED_MS = 4_000;

export interface TemplateTarget {
  id: string;
  title: string;
}

function reloadAfterMark(ports: WorkspacePorts, noteId: string): Promise<void> {
  return reloadAfter(ports, ports.getState().openNote?.id === noteId ? "templateMarkOfOpenNote" : "templateMark");
}

async function unmark(ports: WorkspacePorts, note: TemplateTarget): Promise<void> {
  try {
    await ports.api.setTemplateFlag(note.id, false);
  } catch (failure) {
    ports.logger.error("templateFlag.unmark", "failed", { id: note.id, error: describeFailure(failure) });
    ports.toast(TEMPLATE_TEXT.failed + namingNote(errorText(failure), note), TEMPLATE_FAILED_MS);
    return;
  }
  await reloadAfterMark(ports, note.id);
  ports.toast(TEMPLATE_TEXT.unmarked, TEMPLATE_TOAST_MS);
}

/** Sets the note's template mark to `flag`: marking asks first and offers Undo; unmarking does not ask. */
export function setTemplateMark(ports: WorkspacePorts, note: TemplateTarget, flag: boolean): Promise<void> {
  if (!flag) return unmark(ports, note);
  const title = note.title !== "" ? note.title : "Untitled";
  ports.confirm({
    title: TEMPLATE_TEXT.confirmTitle,
    message: [strong(`"${title}"`), TEMPLATE_TEXT.confirmAfter],
    confirmLabel: TEMPLATE_TEXT.confirmLabel,
    onConfirm: async () => {
      await ports.api.setTemplateFlag(note.id, true);
      ports.confirm(null);
      await reloadAfterMark(ports, note.id);
      ports.toast(TEMPLATE_TEXT.marked, TEMPLATE_TOAST_MS, {
        label: TEMPLATE_TEXT.undo,
        run: () => void unmark(ports, note),
      });
    },
  });
  return Promise.resolve();
}
