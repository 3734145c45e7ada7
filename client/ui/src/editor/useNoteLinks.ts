// The open note's links to other notes and the notes linking to it. The
// body is the truth: after each save the server's link list is brought in
// line with the note links the body names, through the main view's flow.

import { useCallback, useMemo, useRef, useState } from "react";

import { noteLinkIds } from "../services/conversion/noteLinks";
import { useServices } from "../shared/services";
import type { EditorCommands } from "./editorCommands";
import { holds, type EditorHold } from "./editorHold";
import type { LinkedNote } from "./LinkSection";
import type { SaveSnapshot } from "./saveQueue";

export interface NoteLinks {
  outgoing: LinkedNote[];
  backlinks: LinkedNote[];
  /** Loads both lists; an answer for a note left since is dropped. */
  load: (noteId: string) => void;
  /** Links the notes the saved body names and unlinks those it no longer does. */
  sync: (saved: SaveSnapshot) => Promise<void>;
  clear: () => void;
}

export function useNoteLinks(hold: EditorHold, commands: Pick<EditorCommands, "syncNoteLinks">): NoteLinks {
  const { api } = useServices();
  const [outgoing, setOutgoing] = useState<LinkedNote[]>([]);
  const [backlinks, setBacklinks] = useState<LinkedNote[]>([]);
  // Read by a save's sync at the moment it settles, not as of its render.
  const outgoingRef = useRef<LinkedNote[]>([]);

  const load = useCallback(
    (noteId: string) => {
      Promise.all([api.listLinks(noteId), api.listBacklinks(noteId)])
        .then(([from, to]) => {
          if (!holds(hold, noteId)) return;
          outgoingRef.current = from as LinkedNote[];
          setOutgoing(from as LinkedNote[]);
          setBacklinks(to as LinkedNote[]);
        })
        .catch(() => undefined);
    },
    [api, hold],
  );

  const sync = useCallback(
    async ({ noteId, body_md }: SaveSnapshot) => {
      const named = noteLinkIds(body_md);
      const linked = outgoingRef.current.map((link) => link.id);
      const link = named.filter((id) => id !== noteId && !linked.includes(id));
      const unlink = linked.filter((id) => !named.includes(id));
      if (link.length === 0 && unlink.length === 0) return;
      await commands.syncNoteLinks(noteId, { link, unlink });
      load(noteId);
    },
    [commands, load],
  );

  const clear = useCallback(() => {
    outgoingRef.current = [];
    setOutgoing([]);
    setBacklinks([]);
  }, []);

  return useMemo(() => ({ outgoing, backlinks, load, sync, clear }), [outgoing, backlinks, load, sync, clear]);
}
