// The middle column: the notes the main view has loaded, as cards or rows,
// with the open docket's patient master pinned on top, a select mode for
// deleting several notes, and a context menu per note.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { ShareNoteModal } from "../../shared/sharing/ShareNoteModal";
import type { NoteSummary } from "../../services/api";
import type { ViewMode } from "../../services/preferences";
import { ContextMenu } from "../ContextMenu";
import { pruneToVisible } from "../../shared/format";
import { WINDOW_THRESHOLD, WindowedList } from "../WindowedList";
import { NoteCard, NoteRow, UNTITLED } from "./NoteEntry";
import { NoteListHeader } from "./NoteListHeader";
import { noteMenuItems } from "./noteMenu";
import { MasterCta, PinnedMaster } from "./PinnedMaster";

export const EMPTY_LIST_TEXT = "No notes here yet. Use the topbar “New note” button to add one.";

export interface NoteListProps {
  notes: NoteSummary[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  title: string;
  showNotebookPill?: boolean;
  viewMode: ViewMode;
  onChangeViewMode: (mode: ViewMode) => void;
  pinnedNoteId?: string | null;
  onGenerateMaster?: () => Promise<void>;
  onDeleteNotes?: (ids: string[]) => void;
  /** Marks or unmarks a note as a template with the workspace's confirmation and undo. */
  onSetTemplateMark: (note: NoteSummary, flag: boolean) => void;
  /**
   * The dockets' names as the sidebar lists them. Pills take their name from
   * here, and a docket not listed yet shows no pill rather than a stand-in label.
   */
  notebookNames?: ReadonlyMap<number, string>;
}

const CARD_MIN_WIDTH = 140;
const CARD_GAP = 10;
const GRID_PADDING = 12;
const MINUTE_MS = 60_000;

/** How many card columns the grid's "fill with at least 140px" rule gives at this width. */
export function cardColumns(width: number): number {
  return Math.max(1, Math.floor((width - 2 * GRID_PADDING + CARD_GAP) / (CARD_MIN_WIDTH + CARD_GAP)));
}

export function NoteList(props: NoteListProps) {
  const { notes, selectedId, title, showNotebookPill = false, viewMode, onChangeViewMode, pinnedNoteId = null } = props;
  const { onGenerateMaster, onDeleteNotes } = props;

  const [selectMode, setSelectMode] = useState(false);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(() => new Set());
  const [menu, setMenu] = useState<{ note: NoteSummary; x: number; y: number; anchor: Element } | null>(null);
  const [sharing, setSharing] = useState<{ id: string; title: string } | null>(null);
  // State, not a ref: the windowed list needs a second render once its scroll element exists.
  const [scroller, setScroller] = useState<HTMLElement | null>(null);

  const pinned = pinnedNoteId === null ? undefined : notes.find((note) => note.id === pinnedNoteId);
  const others = useMemo(() => (pinned ? notes.filter((note) => note !== pinned) : notes), [notes, pinned]);

  // A choice only ever covers entries on screen: an id chosen before a search
  // or a reload hid it is dropped, never deleted unseen.
  const visibleChosen = useMemo(() => pruneToVisible(chosen, others.map((note) => note.id)), [chosen, others]);
  useEffect(() => {
    setChosen((current) => (visibleChosen.length === current.size ? current : new Set(visibleChosen)));
    // Only a change of the entries prunes; visibleChosen follows from them.
  }, [others]);

  // Entries get stable callbacks: the latest props and mode are read through a ref.
  const latest = useRef({ props, selectMode });
  latest.current = { props, selectMode };
  const onToggle = useCallback((id: string) => {
    setChosen((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);
  const onActivate = useCallback(
    (id: string) => {
      if (latest.current.selectMode) onToggle(id);
      else latest.current.props.onSelect(id);
    },
    [onToggle],
  );
  const onMenu = useCallback((note: NoteSummary, x: number, y: number, anchor: Element) => setMenu({ note, x, y, anchor }), []);

  const leaveSelect = () => {
    setSelectMode(false);
    setChosen(new Set());
  };

  const toggleTemplate = (note: NoteSummary) => latest.current.props.onSetTemplateMark(note, !note.is_template);

  const now = Math.floor(Date.now() / MINUTE_MS) * MINUTE_MS;
  const notebookNames = props.notebookNames;
  const entryProps = (note: NoteSummary) => ({
    note: notebookNames && showNotebookPill ? { ...note, notebook_name: notebookNames.get(note.notebook_id) ?? "" } : note,
    active: note.id === selectedId,
    chosen: chosen.has(note.id),
    selectMode,
    showNotebookPill,
    now,
    onActivate,
    onToggle,
    onMenu,
  });
  const menuIndex = menu ? others.findIndex((note) => note.id === menu.note.id) : -1;
  const scrollElement = useCallback(() => scroller, [scroller]);

  return (
    <section className="notelist" aria-label={title} ref={setScroller}>
      <NoteListHeader
        title={title}
        count={notes.length}
        viewMode={viewMode}
        onChangeViewMode={onChangeViewMode}
        selectMode={selectMode}
        chosenCount={visibleChosen.length}
        canDelete={onDeleteNotes !== undefined}
        onEnterSelect={() => setSelectMode(true)}
        onChooseAll={() => setChosen(new Set(others.map((note) => note.id)))}
        onDeleteChosen={() => {
          const ids = visibleChosen;
          leaveSelect();
          onDeleteNotes?.(ids);
        }}
        onCancelSelect={leaveSelect}
      />
      {pinned ? (
        <PinnedMaster note={pinned} active={pinned.id === selectedId} onSelect={props.onSelect} />
      ) : (
        onGenerateMaster && <MasterCta onGenerate={onGenerateMaster} />
      )}
      {others.length === 0 && !pinned && <div className="empty">{EMPTY_LIST_TEXT}</div>}
      {others.length > 0 &&
        (viewMode === "card" ? (
          <CardGrid notes={others} scrollElement={scrollElement} keepIndex={menuIndex} render={(note) => <NoteCard key={note.id} {...entryProps(note)} />} />
        ) : (
          <WindowedList
            count={others.length}
            scrollElement={scrollElement}
            estimateSize={58}
            getKey={(index) => others[index]!.id}
            renderItem={(index) => <NoteRow {...entryProps(others[index]!)} />}
            keepMounted={menuIndex >= 0 ? [menuIndex] : undefined}
            className="note-rows"
          />
        ))}
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          anchor={menu.anchor}
          items={noteMenuItems(menu.note, {
            onShare: (note) => setSharing({ id: note.id, title: note.title || UNTITLED }),
            onToggleTemplate: toggleTemplate,
            onDelete: onDeleteNotes ? (note) => onDeleteNotes([note.id]) : undefined,
          })}
          onClose={() => setMenu(null)}
        />
      )}
      {sharing && <ShareNoteModal noteId={sharing.id} noteTitle={sharing.title} onClose={() => setSharing(null)} />}
    </section>
  );
}

/** The cards, drawn whole or, in a long list, as windowed rows of as many cards as fit across. */
function CardGrid({
  notes,
  scrollElement,
  keepIndex,
  render,
}: {
  notes: NoteSummary[];
  scrollElement: () => HTMLElement | null;
  keepIndex: number;
  render: (note: NoteSummary) => JSX.Element;
}) {
  const [columns, setColumns] = useState(2);
  useLayoutEffect(() => {
    const scroller = scrollElement();
    if (!scroller) return;
    const measure = () => setColumns(cardColumns(scroller.clientWidth));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [scrollElement]);

  if (notes.length <= WINDOW_THRESHOLD) return <div className="card-grid">{notes.map(render)}</div>;
  return (
    <WindowedList
      count={Math.ceil(notes.length / columns)}
      scrollElement={scrollElement}
      estimateSize={120}
      getKey={(index) => notes[index * columns]!.id}
      renderItem={(index) => (
        <div className="card-grid card-grid--row" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
          {notes.slice(index * columns, index * columns + columns).map(render)}
        </div>
      )}
      keepMounted={keepIndex >= 0 ? [Math.floor(keepIndex / columns)] : undefined}
    />
  );
}
