// The workspace's one toast. Each new text replaces the one showing, and each
// timer clears whatever shows when it fires, not only its own text.

import { useCallback, useEffect, useRef, useState } from "react";

/** A button in the toast, such as an undo; it goes with its text. */
export interface ToastAction {
  label: string;
  run(): void;
}

export interface ToastSlot {
  text: string | null;
  action: ToastAction | null;
  show(text: string, ms: number | null, action?: ToastAction): void;
  /** Clears whatever shows after ms, as a text's own timer would. */
  clearAfter(ms: number): void;
}

export function useToastSlot(): ToastSlot {
  const [shown, setShown] = useState<{ text: string; action: ToastAction | null } | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);
  const clearAfter = useCallback((ms: number) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setShown(null);
    }, ms);
    timers.current.add(timer);
  }, []);
  const show = useCallback(
    (next: string, ms: number | null, action?: ToastAction) => {
      setShown({ text: next, action: action ?? null });
      if (ms !== null) clearAfter(ms);
    },
    [clearAfter],
  );
  return { text: shown?.text ?? null, action: shown?.action ?? null, show, clearAfter };
}
