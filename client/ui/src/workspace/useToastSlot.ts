// The workspace's one toast. Each new text replaces the one showing, and each
// timer clears whatever shows when it fires, not only its own text.

import { useCallback, useEffect, useRef, useState } from "react";

export interface ToastSlot {
  text: string | null;
  show(text: string, ms: number | null): void;
  /** Clears whatever shows after ms, as a text's own timer would. */
  clearAfter(ms: number): void;
}

export function useToastSlot(): ToastSlot {
  const [text, setText] = useState<string | null>(null);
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
      setText(null);
    }, ms);
    timers.current.add(timer);
  }, []);
  const show = useCallback(
    (next: string, ms: number | null) => {
      setText(next);
      if (ms !== null) clearAfter(ms);
    },
    [clearAfter],
  );
  return { text, show, clearAfter };
}
