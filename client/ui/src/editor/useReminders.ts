// The open note's reminders: listed when the note opens, added and
// dismissed from the bottom bar, listed again after each change.

import { useCallback, useMemo, useState } from "react";

import { describeFailure } from "../services/logger";
import { useServices } from "../shared/services";
import type { NewReminder, Reminder } from "./BottomBar";
import { holds, type EditorHold } from "./editorHold";

export interface NoteReminders {
  reminders: Reminder[];
  load: (noteId: string) => void;
  clear: () => void;
  /** False when the server refused it: the bottom bar keeps the form open. */
  add: (noteId: string, reminder: NewReminder) => Promise<boolean>;
  dismiss: (noteId: string, reminderId: string) => Promise<void>;
}

export function useReminders(hold: EditorHold): NoteReminders {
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
        await api.setReminder({ note_id: noteId, ...reminder });
        load(noteId);
        return true;
      } catch (failure) {
        logger.warn("NoteEditor.reminder", "save failed", { noteId, error: describeFailure(failure) });
        return false;
      }
    },
    [api, logger, load],
  );

  const dismiss = useCallback(
    async (noteId: string, reminderId: string) => {
      try {
        await api.clearReminder(reminderId);
      } catch (failure) {
        logger.warn("NoteEditor.reminder", "dismiss failed", { noteId, error: describeFailure(failure) });
      }
      load(noteId);
    },
    [api, logger, load],
  );

  return useMemo(() => ({ reminders, load, clear, add, dismiss }), [reminders, load, clear, add, dismiss]);
}
