// The workspace's flows over a facadeFor() facade: the real reducer holds the
// state, and toasts, confirmations and log lines are recorded for the test.

import type { ToastAction } from "../workspace/useToastSlot";
import { vi } from "vitest";

import type { NotebookSummary, NoteDetail, NoteSummary } from "../services/api";
import { toNotebookSummary } from "../services/api/records";
import { runLeaveGuards } from "../editor/leaveGuard";
import { loadSequences, type WorkspacePorts } from "../workspace/flows/ports";
import { initialWorkspaceState, workspaceReducer, type ConfirmRequest, type WorkspaceState } from "../workspace/workspaceState";
import { facadeFor, type FacadeSetup } from "./facade";
import type { RestAnswers } from "./fakeRestApi";
import { makeNotebook } from "./records";

export interface LogLine {
  level: "error" | "warn" | "info" | "debug";
  target: string;
  text: string;
}

export function notebookSummary(overrides: Parameters<typeof makeNotebook>[0] = {}): NotebookSummary {
  return toNotebookSummary(makeNotebook(overrides));
}

export function noteSummary(overrides: Partial<NoteSummary> = {}): NoteSummary {
  return {
    id: "n-1",
    title: "Visit",
    snippet: "",
    preview: "",
    updated_at: "2025-03-02T09:00:00Z",
    notebook_id: 3,
    notebook_name: "Docket",
    thumbnail_rel_path: null,
    thumbnail_mime: null,
    reminder_at: null,
    is_template: false,
    ...overrides,
  };
}

export function noteDetail(overrides: Partial<NoteDetail> = {}): NoteDetail {
  return {
    id: "n-1",
    title: "Visit",
    body_md: "",
    notebook_id: 3,
    notebook_name: "Docket",
    tags: [],
    created_at: "2025-03-01T09:00:00Z",
    updated_at: "2025-03-02T09:00:00Z",
    attachments: [],
    is_template: false,
    ...overrides,
  };
}

export function workspacePortsFor(answers: RestAnswers = {}, state: Partial<WorkspaceState> = {}, setup: FacadeSetup = {}) {
  return workspacePortsOn(facadeFor(answers, setup), state);
}

/** The same over a facade the test already has: a component drawn with it and the flows it is handed share one record of calls. */
export function workspacePortsOn<Facade extends ReturnType<typeof facadeFor>>(facade: Facade, state: Partial<WorkspaceState> = {}) {
  let current: WorkspaceState = { ...initialWorkspaceState("card", "light", true), ...state };
  const toasts: { text: string; ms: number | null; action?: ToastAction }[] = [];
  const confirmations: (ConfirmRequest | null)[] = [];
  const toastClears: number[] = [];
  const logs: LogLine[] = [];
  const record = (level: LogLine["level"]) => (target: string, message: string, ...values: unknown[]) =>
    logs.push({ level, target, text: [message, ...values.map((value) => JSON.stringify(value))].join(" ") });
  const openAttachmentInDefaultApp = vi.fn(async () => "/tmp/velmora/file");
  let clock = 1_000_000;
  const ports: WorkspacePorts = {
    api: facade.api,
    getState: () => current,
    dispatch: (action) => {
      current = workspaceReducer(current, action);
    },
    toast: (text, ms, action) => toasts.push(action ? { text, ms, action } : { text, ms }),
    clearToastAfter: (ms) => toastClears.push(ms),
    openDialog: vi.fn(async () => null),
    confirm: (request) => {
      confirmations.push(request);
      current = { ...current, confirm: request };
    },
    openAttachmentInDefaultApp,
    logger: { error: record("error"), warn: record("warn"), info: record("info"), debug: record("debug") },
    now: () => clock,
    runLeaveGuards,
    sequences: loadSequences(),
  };
  return {
    ...facade,
    ports,
    state: () => current,
    toasts,
    toastClears,
    confirmations,
    logs,
    openAttachmentInDefaultApp,
    advanceClock: (ms: number) => (clock += ms),
    /** The confirmation showing now; fails the test when there is none. */
    pendingConfirm(): ConfirmRequest {
      if (current.confirm === null) throw new Error("no confirmation is showing");
      return current.confirm;
    },
  };
}
