// Placeholder until the sharing dialogs arrive ([W4] replaces it): renders nothing,
// with the real inputs so the note list's menu and the editor are wired now.

export interface ShareNoteModalProps {
  noteId: string;
  noteTitle: string;
  onClose: () => void;
}

export function ShareNoteModal(_props: ShareNoteModalProps) {
  return null;
}
