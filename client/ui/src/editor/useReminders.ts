// The open note's reminders: listed when the note opens, added and
// dismissed from the bottom bar through the main view's flows, listed again
// after each change.

import { useCallback, useMemo, useState } from "react";

import { describeFailure } from "../services/logger";
import { useServices } from "../shared/services";
import type { NewReminder, Reminder } from "./BottomBar";
import type { EditorCommands } from "./editorCommands";
import { holds, type EditorHold } from "./editorHold";

export interface NoteReminders {
  reminders: Reminder[];
  load: (noteId: string) => void;
  clear: () => void;
  /** False when the server refused it: the bottom bar keeps the form open. */
  add: (noteId: string, reminder: NewReminder) => Promise<boolean>;
  dismiss: (noteId: string, reminderId: string) => Promise<void>;
}

export function useReminders(hold: EditorHold, commands: Pick<EditorCommands, "addReminder" | "dismissReminder">): NoteReminders {
  const { api, logger } = useServices();
  const [reminders, setReminders] = useState<Reminder[]>([]);

  const load = useCallback(
    (noteId: string) => {
      api
        .listRemindersForNote(noteId)
        .then((list) => {
          if (holds(hold, noteId)) setReminders(list as Reminder[]);
        })
        .catch(() => undefined);
    },
    [api, hold],
  );

  const clear = useCallback(() => setReminders([]), []);

  const add = useCallback(
    async (noteId: string, reminder: NewReminder) => {
      try {
        await commands.addReminder(noteId, reminder);
        load(noteId);
        return true;
      } catch (failure) {
        logger.warn("NoteEditor.reminder", "save failed", { noteId, error: describeFailure(failure) });
        return false;
      }
    },
    [commands, logger, load],
  );

  const dismiss = useCallback(
    async (noteId: string, reminderId: string) => {
      try {
        await commands.dismissReminder(reminderId);
      } catch (failure) {
        logger.warn("NoteEditor.reminder", "dismiss failed", { noteId, error: describeFailure(failure) });
      }
      load(noteId);
    },
    [commands, logger, load],
  );

  return useMemo(() => ({ reminders, load, clear, add, dismiss }), [reminders, load, clear, add, dismiss]);
}
