// How a note link asks the workspace to open a note: a window event that the
// main view listens for, so the editor needs no handle on the main view.

export const NOTE_LINK_OPEN_EVENT = "velmora:noteLink:open";

export interface NoteLinkOpenDetail {
  noteId: string;
}

export function openNoteLink(noteId: string): void {
  window.dispatchEvent(new CustomEvent<NoteLinkOpenDetail>(NOTE_LINK_OPEN_EVENT, { detail: { noteId } }));
}
