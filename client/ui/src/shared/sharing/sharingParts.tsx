// What the sharing dialogs have in common: the access levels, the filter of
// people, the list of grants, the list of people to add, and the error line.
// Every name on screen is a text node: names come from other users.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { useServices } from "../services";
import { describeFailure } from "../../services/logger";
import type { NotebookGrant, Peer } from "../../services/rest/wire";
import { errorText } from "../format";
import { SearchField } from "../SearchField";
import { grantAccess, loadGrants, loadPeers, revokeAccess, type ShareTarget, type SharingPorts } from "./sharingFlows";

export const PERMISSION_LEVELS: readonly { value: NotebookGrant; label: string }[] = [
  { value: "read", label: "Read" },
  { value: "write", label: "Write" },
  { value: "admin", label: "Admin" },
  { value: "limited", label: "Limited (only notes shared with them)" },
];

export const DEFAULT_LEVEL: NotebookGrant = "write";

export const SHARE_TEXT = {
  peopleWithAccess: "People with access",
  addSomeone: "Add someone",
  permissionLevel: "Permission level",
  loading: "Loading…",
  loadingPeers: "Loading peers…",
  filterPlaceholder: "Search by name or role…",
  noMatches: "No matches.",
  everyoneHasAccess: "No more peers available — everyone already has access.",
  revoke: "Revoke",
  share: "Share",
  working: "Working…",
  sharing: "Sharing…",
  close: "Close",
  cancel: "Cancel",
} as const;

export function peerMatches(peer: Pick<Peer, "display_name" | "role">, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return true;
  return peer.display_name.toLowerCase().includes(needle) || peer.role.toLowerCase().includes(needle);
}

/** "⚠ " and the message; line breaks kept by the style sheet. */
export function ErrorLine({ error }: { error: string | null }) {
  if (error === null) return null;
  return (
    <div className="confirm-error" role="alert">
      {"⚠ " + error}
    </div>
  );
}

export function PermissionSelect({ value, onChange }: { value: NotebookGrant; onChange: (level: NotebookGrant) => void }) {
  return (
    <label className="share-modal__perm">
      {SHARE_TEXT.permissionLevel}
      <select value={value} onChange={(event) => onChange(event.target.value as NotebookGrant)}>
        {PERMISSION_LEVELS.map((level) => (
          <option key={level.value} value={level.value}>
            {level.label}
          </option>
        ))}
      </select>
    </label>
  );
}

/** Focused when the dialog opens, so a keyboard user starts where people are found. */
export function FilterField({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  return <SearchField autoFocus className="share-modal__filter" label={SHARE_TEXT.filterPlaceholder} value={value} onChange={onChange} />;
}

export function PermBadge({ permission, title }: { permission: string; title?: string }) {
  return (
    <span className={`perm-badge perm-${permission}`} title={title}>
      {permission}
    </span>
  );
}

export interface GrantLine {
  user_id: string;
  user_display_name: string;
  user_email: string;
  permission: string;
}

/** One person in a list: the name over a line about them, and the row's button. */
function PersonRow({ name, meta, children }: { name: string; meta: ReactNode; children: ReactNode }) {
  return (
    <div className="share-modal__row">
      <div>
        <div className="share-modal__name">{name}</div>
        <div className="share-modal__meta">{meta}</div>
      </div>
      {children}
    </div>
  );
}

/** "People with access": one line per grant with its "Revoke". */
export function GrantLines({
  grants,
  emptyText,
  busyUserId,
  onRevoke,
}: {
  grants: readonly GrantLine[] | null;
  emptyText: string;
  busyUserId: string | null;
  onRevoke: (grant: GrantLine) => void;
}) {
  return (
    <section className="share-modal__section">
      <div className="share-modal__section-title">{SHARE_TEXT.peopleWithAccess}</div>
      {grants === null ? (
        <div className="muted">{SHARE_TEXT.loading}</div>
      ) : grants.length === 0 ? (
        <div className="muted">{emptyText}</div>
      ) : (
        <div className="share-modal__list">
          {grants.map((grant) => (
            <PersonRow
              key={grant.user_id}
              name={grant.user_display_name}
              meta={
                <>
                  {grant.user_email}
                  <PermBadge permission={grant.permission} />
                </>
              }
            >
              <button type="button" className="ghost danger" disabled={busyUserId === grant.user_id} onClick={() => onRevoke(grant)}>
                {busyUserId === grant.user_id ? SHARE_TEXT.working : SHARE_TEXT.revoke}
              </button>
            </PersonRow>
          ))}
        </div>
      )}
    </section>
  );
}

/** The people who may be added, each with a button; only the acting one is busy. */
export function CandidateList({
  peers,
  filter,
  emptyText,
  busyUserId,
  actionLabel,
  busyLabel = SHARE_TEXT.sharing,
  actionTitle,
  extraMeta,
  onAct,
}: {
  peers: readonly Peer[] | null;
  filter: string;
  emptyText: string;
  busyUserId: string | null;
  actionLabel: string;
  busyLabel?: string;
  actionTitle?: string;
  extraMeta?: (peer: Peer) => string;
  onAct: (peer: Peer) => void;
}) {
  if (peers === null) return <div className="muted">{SHARE_TEXT.loadingPeers}</div>;
  const shown = peers.filter((peer) => peerMatches(peer, filter));
  if (shown.length === 0) return <div className="muted">{filter.trim() !== "" ? SHARE_TEXT.noMatches : emptyText}</div>;
  return (
    <div className="share-modal__list">
      {shown.map((peer) => (
        <PersonRow key={peer.id} name={peer.display_name} meta={peer.role + (extraMeta?.(peer) ?? "")}>
          <button type="button" className="primary" title={actionTitle} disabled={busyUserId === peer.id} onClick={() => onAct(peer)}>
            {busyUserId === peer.id ? busyLabel : actionLabel}
          </button>
        </PersonRow>
      ))}
    </div>
  );
}

/**
 * "Add someone": what the target offers first (the level, for a docket), the
 * filter, and the people not yet given access, each with "Share".
 */
export function AddSomeone({
  candidates,
  busyUserId,
  onShare,
  children,
}: {
  candidates: readonly Peer[] | null;
  busyUserId: string | null;
  onShare: (peer: Peer) => void;
  children?: ReactNode;
}) {
  const [filter, setFilter] = useState("");
  return (
    <section className="share-modal__section">
      <div className="share-modal__section-title">{SHARE_TEXT.addSomeone}</div>
      {children}
      <FilterField value={filter} onChange={setFilter} />
      <CandidateList
        peers={candidates}
        filter={filter}
        emptyText={SHARE_TEXT.everyoneHasAccess}
        busyUserId={busyUserId}
        actionLabel={SHARE_TEXT.share}
        onAct={onShare}
      />
    </section>
  );
}

/**
 * Peers and grant lines, loaded together when the dialog opens and whenever
 * its target changes. A load that ends after a newer one began, or after the
 * dialog closed, is dropped.
 */
function useShareLoad<G>(
  targetKey: string,
  loadPeers: () => Promise<Peer[]>,
  loadGrants: () => Promise<G[]>,
  onFailure: (failure: unknown) => void,
) {
  const [peers, setPeers] = useState<Peer[] | null>(null);
  const [grants, setGrants] = useState<G[] | null>(null);
  const sequence = useRef(0);
  const live = useRef(true);
  const callbacks = useRef({ loadPeers, loadGrants, onFailure });
  callbacks.current = { loadPeers, loadGrants, onFailure };

  const reload = useCallback(async () => {
    const mine = ++sequence.current;
    try {
      const [nextPeers, nextGrants] = await Promise.all([callbacks.current.loadPeers(), callbacks.current.loadGrants()]);
      if (!live.current || mine !== sequence.current) return;
      setPeers(nextPeers);
      setGrants(nextGrants);
    } catch (failure) {
      if (!live.current || mine !== sequence.current) return;
      callbacks.current.onFailure(failure);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    setPeers(null);
    setGrants(null);
    void reload();
    return () => {
      live.current = false;
    };
  }, [targetKey, reload]);

  return { peers, grants, reload };
}

/** The sharing steps over the screens' facade. */
export function useSharingPorts(): SharingPorts {
  const { api, logger } = useServices();
  return useMemo(() => ({ api, logger }), [api, logger]);
}

/**
 * The state and steps of a dialog that grants one target (a note or a
 * docket): peers and grants loaded together, the people not yet granted, the
 * one user whose step runs, and the error line. A step reloads both lists
 * when it succeeds; a failure is logged with the target's ids and shown.
 */
export function useGrantDialog(dialog: "ShareNoteModal" | "ShareNotebookModal", target: ShareTarget) {
  const { logger } = useServices();
  const ports = useSharingPorts();
  const [busyUserId, setBusyUserId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const ids = target.kind === "note" ? { noteId: target.noteId } : { notebookId: target.notebookId };
  const { peers, grants, reload } = useShareLoad<GrantLine>(
    target.kind === "note" ? target.noteId : String(target.notebookId),
    () => {
      setError(null);
      return loadPeers(ports);
    },
    () => loadGrants(ports, target),
    (failure) => {
      logger.error(`${dialog}.refresh`, "load failed", { ...ids, error: describeFailure(failure) });
      setError(errorText(failure, "message"));
    },
  );

  const candidates = peers === null || grants === null ? null : peers.filter((peer) => !grants.some((grant) => grant.user_id === peer.id));

  async function act(userId: string, step: "grant" | "revoke", work: () => Promise<unknown>) {
    setBusyUserId(userId);
    setError(null);
    try {
      await work();
      await reload();
    } catch (failure) {
      logger.error(`${dialog}.${step}`, "failed", { ...ids, userId, error: describeFailure(failure) });
      setError(errorText(failure, "message"));
    } finally {
      setBusyUserId(null);
    }
  }

  return {
    grants,
    candidates,
    busyUserId,
    error,
    /** A docket at `level`; a note always with write access. */
    grant: (userId: string, level: NotebookGrant = DEFAULT_LEVEL) => act(userId, "grant", () => grantAccess(ports, target, userId, level)),
    revoke: (userId: string) => act(userId, "revoke", () => revokeAccess(ports, target, userId)),
  };
}

/** The row of a dialog whose only button closes it. */
export function CloseRow({ onClose }: { onClose: () => void }) {
  return (
    <div className="popover-actions">
      <button type="button" className="ghost" onClick={onClose}>
        {SHARE_TEXT.close}
      </button>
    </div>
  );
}
