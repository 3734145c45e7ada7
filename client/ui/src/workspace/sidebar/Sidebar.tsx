// The left column: the filter, the library entries, the dockets with their
// manage mode, new-docket form, inline rename and menu, and the tags. It loads
// and changes nothing itself: the main view hands it the lists and the flows
// (the inline rename and the rename dialog take the same one).

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { BulkManageNotebookAccessModal } from "../../shared/sharing/BulkManageNotebookAccessModal";
import { ShareNotebookModal, type ShareNotebookVariant } from "../../shared/sharing/ShareNotebookModal";
import { useServices } from "../../shared/services";
import type { NotebookSummary } from "../../services/api";
import type { TagLine } from "../../services/api/records";
import { describeFailure } from "../../services/logger";
import { readSectionCollapsed, writeSectionCollapsed } from "../../services/preferences";
import { ContextMenu } from "../ContextMenu";
import { RenameNotebookModal } from "./RenameNotebookModal";
import { errorText, pruneToVisible } from "../../shared/format";
import { WindowedList } from "../WindowedList";
import type { SidebarSelection } from "../workspaceState";
import type { RenameOutcome } from "../flows/notebookFlows";
import { NotebookRow, type NotebookRowHandlers } from "./NotebookRow";
import { NotebookSection } from "./NotebookSection";
import { LibrarySection } from "./LibrarySection";
import { NewNotebookForm } from "./NewNotebookForm";
import { SidebarFilter } from "./SidebarFilter";
import {
  allNotesTotal,
  allVisibleChosen,
  notebookMenuItems,
  filterByName,
  filterKey,
  foldNames,
  lineKey,
  menuNotebook,
  SIDEBAR_DRAW_WHOLE_UP_TO,
  toggleAllVisible,
  type Named,
} from "./sidebarModel";
import { TagSection } from "./TagSection";

export interface SidebarProps {
  notebooks: NotebookSummary[];
  tags: TagLine[];
  selection: SidebarSelection;
  templateCount: number;
  onSelect: (selection: SidebarSelection) => void;
  /** Fails with the reason when the docket cannot be created. */
  onCreateNotebook: (name: string) => Promise<void>;
  onDeleteNotebook: (id: number) => void;
  onDeleteNotebooks: (ids: number[]) => void;
  onExportNotebook: (id: number) => void;
  /** Renames a docket to the typed name: refused names send nothing; the server's refusal is thrown. */
  onRenameNotebook: (id: number, typed: string, currentName: string | undefined) => Promise<RenameOutcome>;
  /** Sharing changed in one of the sharing dialogs: reloads what it touches. */
  onLibraryChanged: () => Promise<void>;
}

/**
 * A docket line's height as the style sheet draws it (its "⋯" button and
 * padding). Drawn lines are measured anyway; a guess that is right spares a
 * second pass over every line a key in the filter brings in.
 */
const NOTEBOOK_ROW_HEIGHT = 34;

const NONE_CHOSEN: number[] = [];

export function Sidebar(props: SidebarProps) {
  const { notebooks, tags, selection, templateCount, onSelect } = props;
  const { logger } = useServices();

  const [filter, setFilter] = useState("");
  const [newOpen, setNewOpen] = useState(false);
  const [newText, setNewText] = useState("");
  const [manage, setManage] = useState(false);
  const [chosen, setChosen] = useState<ReadonlySet<number>>(() => new Set());
  const [bulk, setBulk] = useState<{ ids: number[]; names: Record<number, string> } | null>(null);
  const [menu, setMenu] = useState<(Named & { x: number; y: number; anchor: Element }) | null>(null);
  const [share, setShare] = useState<(Named & { variant: ShareNotebookVariant }) | null>(null);
  const [renameDialog, setRenameDialog] = useState<Named | null>(null);
  const [rename, setRename] = useState<{ id: number; text: string } | null>(null);
  const [notebooksCollapsed, setNotebooksCollapsed] = useState(() => readSectionCollapsed("notebooks"));
  const [tagsCollapsed, setTagsCollapsed] = useState(() => readSectionCollapsed("tags"));
  // State, not a ref: the windowed list needs a second render once its scroll element exists.
  const [scroller, setScroller] = useState<HTMLElement | null>(null);

  useEffect(() => writeSectionCollapsed("notebooks", notebooksCollapsed), [notebooksCollapsed]);
  useEffect(() => writeSectionCollapsed("tags", tagsCollapsed), [tagsCollapsed]);

  // Folded once a list arrives, after it is drawn: the first key typed does not pay for it.
  useEffect(() => {
    foldNames(notebooks);
    foldNames(tags);
  }, [notebooks, tags]);

  const visibleNotebooks = useMemo(() => filterByName(notebooks, filter), [notebooks, filter]);
  const visibleTags = useMemo(() => filterByName(tags, filter), [tags, filter]);
  const visibleIds = useMemo(() => visibleNotebooks.map((notebook) => notebook.id), [visibleNotebooks]);

  // The choice covers only dockets on screen: one hidden by the filter or gone
  // from the list is dropped, so the key and the bin never act on it unseen.
  // Nothing chosen, the common case: no set of thousands of ids built on every key.
  const visibleChosen = useMemo(() => (chosen.size === 0 ? NONE_CHOSEN : pruneToVisible(chosen, visibleIds)), [chosen, visibleIds]);
  useEffect(() => {
    setChosen((current) => (visibleChosen.length === current.size ? current : new Set(visibleChosen)));
    // Only a change of what is shown prunes; visibleChosen follows from it.
  }, [visibleIds]);

  // The rename being typed, read by the row handlers without making them change on every letter.
  const renameRef = useRef(rename);
  renameRef.current = rename;
  const latest = useRef({ props, manage, notebooks });
  latest.current = { props, manage, notebooks };

  const commitRename = useCallback(
    async (id: number, text: string) => {
      const current = latest.current.notebooks.find((notebook) => notebook.id === id)?.name;
      try {
        // A refused name ends the rename like Escape: the row has no line to show why.
        await latest.current.props.onRenameNotebook(id, text, current);
      } catch (failure) {
        logger.error("Sidebar.inlineRename", "failed", { id, error: describeFailure(failure) });
      }
    },
    [logger],
  );

  const handlers = useMemo<NotebookRowHandlers>(
    () => ({
      onClick: (id) => {
        if (latest.current.manage) {
          setChosen((current) => {
            const next = new Set(current);
            if (!next.delete(id)) next.add(id);
            return next;
          });
        } else {
          latest.current.props.onSelect({ kind: "notebook", id });
        }
      },
      onToggle: (id) =>
        setChosen((current) => {
          const next = new Set(current);
          if (!next.delete(id)) next.add(id);
          return next;
        }),
      onStartRename: (id, name) => {
        if (latest.current.manage) return;
        setRename({ id, text: name });
      },
      onRenameText: (text) => setRename((current) => (current ? { ...current, text } : current)),
      onRenameEnd: (commit) => {
        // Escape ends the rename first; the blur of the field leaving the page then finds nothing to commit.
        const ending = renameRef.current;
        if (!ending) return;
        renameRef.current = null;
        setRename(null);
        if (commit) void commitRename(ending.id, ending.text);
      },
      onMenu: (id, name, x, y, anchor) => setMenu({ id, name, x, y, anchor }),
    }),
    [commitRename],
  );

  const submitNew = async () => {
    const name = newText.trim();
    if (name !== "") {
      try {
        await props.onCreateNotebook(name);
      } catch (failure) {
        logger.error("Sidebar.submitNew", "create docket failed", { error: describeFailure(failure) });
        window.alert(`Could not create docket: ${errorText(failure, "message")}`);
      }
    }
    setNewOpen(false);
    setNewText("");
  };

  const leaveManage = () => {
    setManage(false);
    setChosen(new Set());
  };

  const libraryChangedQuietly = () => void props.onLibraryChanged().catch(() => undefined);

  const menuTarget = menu ? menuNotebook(menu, notebooks) : null;
  const keepMounted: number[] = [];
  for (const id of [rename?.id, menu?.id]) {
    const index = id === undefined ? -1 : visibleIds.indexOf(id);
    if (index >= 0) keepMounted.push(index);
  }
  const selectedNotebookId = selection.kind === "notebook" ? selection.id : null;
  const scrollElement = useCallback(() => scroller, [scroller]);
  const filtering = filterKey(filter) !== "";

  return (
    <aside className={manage ? "sidebar manage" : "sidebar"} aria-label="Dockets and tags" ref={setScroller}>
      {/* The columns follow each key in the same commit: windowed, they draw a
          few dozen lines. A transition here was cut into slices with WebKit's
          frames between them, and a key took several frames to show. */}
      <SidebarFilter onChange={setFilter} />
      <LibrarySection selection={selection} total={allNotesTotal(notebooks)} templateCount={templateCount} onSelect={onSelect} />
      <NotebookSection
        collapsed={notebooksCollapsed}
        onToggleCollapsed={() => setNotebooksCollapsed((value) => !value)}
        manage={manage}
        chosenCount={visibleChosen.length}
        allChosen={allVisibleChosen(visibleIds, chosen)}
        anyVisible={visibleIds.length > 0}
        onEnterManage={() => {
          setRename(null);
          setManage(true);
        }}
        onToggleNewForm={() => setNewOpen((open) => !open)}
        onChooseAll={() => setChosen(toggleAllVisible(visibleIds, chosen))}
        onManageAccess={() => {
          const names: Record<number, string> = {};
          for (const notebook of notebooks) if (visibleChosen.includes(notebook.id)) names[notebook.id] = notebook.name;
          setBulk({ ids: visibleChosen, names });
        }}
        onDeleteChosen={() => {
          const ids = visibleChosen;
          leaveManage();
          props.onDeleteNotebooks(ids);
        }}
        onExitManage={leaveManage}
        noMatch={filtering && visibleNotebooks.length === 0 ? filter : null}
        form={
          newOpen ? (
            <NewNotebookForm
              text={newText}
              onText={setNewText}
              onSubmit={() => void submitNew()}
              onCancel={() => {
                setNewText("");
                setNewOpen(false);
              }}
            />
          ) : null
        }
        rows={
          <WindowedList
            count={visibleNotebooks.length}
            scrollElement={scrollElement}
            estimateSize={NOTEBOOK_ROW_HEIGHT}
            drawWholeUpTo={SIDEBAR_DRAW_WHOLE_UP_TO}
            getKey={(index) => lineKey(index, visibleNotebooks[index]!.id, rename?.id)}
            keepMounted={keepMounted}
            renderItem={(index) => {
              const notebook = visibleNotebooks[index]!;
              return (
                <NotebookRow
                  id={notebook.id}
                  name={notebook.name}
                  count={notebook.note_count}
                  active={notebook.id === selectedNotebookId}
                  manage={manage}
                  chosen={chosen.has(notebook.id)}
                  renameText={rename?.id === notebook.id ? rename.text : null}
                  handlers={handlers}
                />
              );
            }}
          />
        }
      />
      {tags.length > 0 && visibleTags.length > 0 && (
        <TagSection
          tags={visibleTags}
          collapsed={tagsCollapsed}
          onToggleCollapsed={() => setTagsCollapsed((value) => !value)}
          selection={selection}
          onSelect={onSelect}
          scrollElement={scrollElement}
        />
      )}
      {menu && menuTarget && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          anchor={menu.anchor}
          items={notebookMenuItems({
            onShare: () => setShare({ ...menuTarget, variant: "share" }),
            onRename: () => setRenameDialog(menuTarget),
            onExport: () => props.onExportNotebook(menuTarget.id),
            onManageAccess: () => setShare({ ...menuTarget, variant: "manage" }),
            onDelete: () => props.onDeleteNotebook(menuTarget.id),
          })}
          onClose={() => setMenu(null)}
        />
      )}
      {share && (
        <ShareNotebookModal
          notebookId={share.id}
          notebookName={share.name}
          variant={share.variant}
          onClose={() => {
            setShare(null);
            libraryChangedQuietly();
          }}
        />
      )}
      {renameDialog && (
        <RenameNotebookModal
          notebookId={renameDialog.id}
          currentName={renameDialog.name}
          onClose={() => setRenameDialog(null)}
          onRename={(typed) => props.onRenameNotebook(renameDialog.id, typed, renameDialog.name)}
        />
      )}
      {bulk && (
        <BulkManageNotebookAccessModal
          notebookIds={bulk.ids}
          notebookNamesById={bulk.names}
          onClose={() => setBulk(null)}
          onChanged={props.onLibraryChanged}
        />
      )}
    </aside>
  );
}
