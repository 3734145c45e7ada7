// The editor's autosave. Saves of one editor run one at a time: two
// PATCH requests on separate connections can land out of order, so an older
// body could win while the status says saved. A change or a save asked for
// while one runs marks a follow-up, and when the running save settles
// exactly one more runs, with the state of that moment.
//
// A save belongs to the note it was taken from: leaving a note (another
// note opened, the editor closed) starts its pending save at once with that
// note's state, and the outcome of a save of a note left behind never
// touches the flags of the note now open.

export interface SaveSnapshot {
  noteId: string;
  title: string;
  body_md: string;
  tags: string[];
}

export interface SaveTimer {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface SaveStatus {
  saving: boolean;
  unsaved: boolean;
  justSaved: boolean;
}

export interface SaveQueueOptions {
  timer: SaveTimer;
  /**
   * The state to save now; null when there is nothing to save, UNCHANGED when
   * the edits came back to what the server holds (nothing is sent, nothing
   * is unsaved).
   */
  snapshot: () => SaveSnapshot | null | typeof UNCHANGED;
  save: (snapshot: SaveSnapshot) => Promise<void>;
  /** After a successful save; `current` is false when the note has been left since. */
  onSaved?: (snapshot: SaveSnapshot, current: boolean) => void;
  onFailed?: (failure: unknown, snapshot: SaveSnapshot) => void;
  onStatus?: (status: SaveStatus) => void;
}

export const AUTOSAVE_DELAY_MS = 500;
export const UNCHANGED = "unchanged" as const;
export const SAVED_MARK_MS = 1_500;

interface Pending {
  snapshot: SaveSnapshot;
  generation: number;
}

export class SaveQueue {
  private dirtyFlag = false;
  private unsavedFlag = false;
  private justSavedFlag = false;
  private running: number | null = null;
  private scheduled: unknown = null;
  private justSavedTimer: unknown = null;
  /** Saves of notes left while a save ran, each with the state it had when left. */
  private leftBehind: Pending[] = [];
  /** One more save with the state of the moment the running one settles. */
  private followUp = false;
  private suspended = false;
  private changes = 0;
  /** The changes the latest save of the open note started with. */
  private changesSent = -1;
  private generation = 0;
  private waiters: Array<() => void> = [];

  constructor(private readonly options: SaveQueueOptions) {}

  get dirty(): boolean {
    return this.dirtyFlag;
  }

  get status(): SaveStatus {
    return { saving: this.running === this.generation, unsaved: this.unsavedFlag, justSaved: this.justSavedFlag };
  }

  /** The document, the title or the tags changed. */
  change(): void {
    this.dirtyFlag = true;
    this.unsavedFlag = true;
    this.changes += 1;
    this.emit();
    if (!this.suspended) this.schedule();
  }

  /** The document lost the focus. */
  blur(): void {
    if (this.dirtyFlag && !this.suspended) this.saveNow();
  }

  saveNow(): void {
    this.cancelScheduled();
    this.start("current");
  }

  /**
   * The open note is being left: a pending save starts at once with the
   * state of now, which still is that note's. Nothing is saved while a
   * conflict waits for the user's choice.
   */
  flush(): void {
    // Edits a running save already carries need no second save.
    const pending = this.scheduled !== null || (this.dirtyFlag && this.changes !== this.changesSent);
    this.cancelScheduled();
    if (!pending || this.suspended) return;
    const snapshot = this.take();
    if (snapshot) this.start({ snapshot, generation: this.generation });
  }

  /**
   * A version of the note was taken in: nothing is unsaved. For another
   * note the flags start afresh and saves still running for the old one
   * settle without touching them.
   */
  takenIn(sameNote: boolean): void {
    if (!sameNote) {
      this.generation += 1;
      this.changesSent = -1;
      this.clearJustSaved();
    }
    this.cancelScheduled();
    this.dirtyFlag = false;
    this.unsavedFlag = false;
    this.suspended = false;
    this.emit();
  }

  /** Another user changed the note while it holds edits: no save until the user chooses. */
  suspend(): void {
    this.suspended = true;
    this.cancelScheduled();
  }

  /** "Keep editing": autosave again, a save scheduled when there are edits. */
  resume(): void {
    this.suspended = false;
    if (this.dirtyFlag) this.schedule();
  }

  /** "Reload their version": the edits are given up. */
  discardEdits(): void {
    this.cancelScheduled();
    this.dirtyFlag = false;
    this.unsavedFlag = false;
    this.emit();
  }

  /** Resolves once no save runs and none waits to follow (a scheduled one is not started by this). */
  async settled(): Promise<void> {
    while (this.running !== null || this.leftBehind.length > 0 || this.followUp) {
      await new Promise<void>((resolve) => this.waiters.push(resolve));
    }
  }

  /** The edits are in a conflict the user has not settled. */
  get isSuspended(): boolean {
    return this.suspended;
  }

  dispose(): void {
    this.cancelScheduled();
    this.clearJustSaved();
  }

  private start(what: "current" | Pending): void {
    if (this.running !== null) {
      if (what === "current") this.followUp = true;
      else this.leftBehind.push(what);
      return;
    }
    const pending = what === "current" ? this.current() : what;
    if (pending) void this.run(pending);
  }

  private current(): Pending | null {
    const snapshot = this.take();
    return snapshot ? { snapshot, generation: this.generation } : null;
  }

  private take(): SaveSnapshot | null {
    const snapshot = this.options.snapshot();
    if (snapshot !== UNCHANGED) return snapshot;
    this.dirtyFlag = false;
    this.unsavedFlag = false;
    this.emit();
    return null;
  }

  private async run({ snapshot, generation }: Pending): Promise<void> {
    this.running = generation;
    const changesAtStart = this.changes;
    if (generation === this.generation) this.changesSent = changesAtStart;
    this.emit();
    try {
      await this.options.save(snapshot);
      const current = generation === this.generation;
      if (current) {
        if (this.changes === changesAtStart) {
          this.dirtyFlag = false;
          this.unsavedFlag = false;
        }
        this.markJustSaved();
      }
      this.options.onSaved?.(snapshot, current);
    } catch (failure) {
      if (generation === this.generation) this.changesSent = -1;
      this.options.onFailed?.(failure, snapshot);
    } finally {
      this.running = null;
      this.emit();
      const left = this.leftBehind.shift();
      if (left) this.start(left);
      else if (this.followUp) {
        this.followUp = false;
        this.start("current");
      }
      const waiters = this.waiters;
      this.waiters = [];
      for (const wake of waiters) wake();
    }
  }

  private schedule(): void {
    this.cancelScheduled();
    this.scheduled = this.options.timer.set(() => {
      this.scheduled = null;
      this.start("current");
    }, AUTOSAVE_DELAY_MS);
  }

  private cancelScheduled(): void {
    if (this.scheduled === null) return;
    this.options.timer.clear(this.scheduled);
    this.scheduled = null;
  }

  private markJustSaved(): void {
    this.clearJustSaved();
    this.justSavedFlag = true;
    this.justSavedTimer = this.options.timer.set(() => {
      this.justSavedTimer = null;
      this.justSavedFlag = false;
      this.emit();
    }, SAVED_MARK_MS);
  }

  private clearJustSaved(): void {
    if (this.justSavedTimer !== null) this.options.timer.clear(this.justSavedTimer);
    this.justSavedTimer = null;
    this.justSavedFlag = false;
  }

  private emit(): void {
    this.options.onStatus?.(this.status);
  }
}

/** The page's timers. */
export const windowTimer: SaveTimer = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};
