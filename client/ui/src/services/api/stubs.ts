// Members the workspace calls for features the server does not offer yet;
// the workspace shows or ignores what they answer.

export const REMINDERS_MISSING = "reminders endpoint not yet on server";
export const LINK_NOTES_MISSING = "link_notes endpoint not yet on server";
export const UNLINK_NOTES_MISSING = "unlink_notes endpoint not yet on server";

const fail = (text: string) => async (..._args: unknown[]): Promise<never> => {
  throw new Error(text);
};
const none = async (..._args: unknown[]): Promise<never[]> => [];
const zero = async (..._args: unknown[]): Promise<number> => 0;

export const stubMembers = {
  setReminder: fail(REMINDERS_MISSING),
  clearReminder: fail(REMINDERS_MISSING),
  listRemindersForNote: none,
  linkNotes: fail(LINK_NOTES_MISSING),
  unlinkNotes: fail(UNLINK_NOTES_MISSING),
  listLinks: none,
  listBacklinks: none,
  promoteTemplateNotebooks: zero,
  backfillNotebookKeys: zero,
  generateMissingMasters: zero,
  cancelOperation: async (..._args: unknown[]): Promise<void> => undefined,
};
