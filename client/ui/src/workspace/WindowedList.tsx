// Long columns (thousands of dockets, a docket's whole visit history) draw only
// the entries in and near view. Short ones are drawn whole: nothing to gain,
// and every entry stays in the page for find-in-page and tests.

import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { Fragment, useCallback, useLayoutEffect, useRef, useState, type Key, type ReactNode } from "react";

/** Up to this many entries a column is drawn whole. */
export const WINDOW_THRESHOLD = 150;

export interface WindowedListProps {
  count: number;
  /** The element that scrolls (the sidebar, the note list); the list is somewhere inside it. */
  scrollElement: () => HTMLElement | null;
  /** A first guess of an entry's height; drawn entries are measured. */
  estimateSize: number;
  getKey: (index: number) => Key;
  renderItem: (index: number) => ReactNode;
  /** Entries that stay drawn while scrolled away (a field being edited, the entry whose menu is open). */
  keepMounted?: readonly number[];
  /** Up to this many entries the column is drawn whole (WINDOW_THRESHOLD unless given). */
  drawWholeUpTo?: number;
  className?: string;
}

export function WindowedList(props: WindowedListProps) {
  if (props.count <= (props.drawWholeUpTo ?? WINDOW_THRESHOLD)) {
    const { count, getKey, renderItem, className } = props;
    const entries: ReactNode[] = [];
    for (let index = 0; index < count; index++) entries.push(<Fragment key={getKey(index)}>{renderItem(index)}</Fragment>);
    return <div className={className}>{entries}</div>;
  }
  return <Windowed {...props} />;
}

function Windowed({ count, scrollElement, estimateSize, getKey, renderItem, keepMounted = [], className }: WindowedListProps) {
  const listRef = useRef<HTMLDivElement>(null);
  // How far below the scroll element's top the list starts (headers, other sections above it).
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const list = listRef.current;
    const scroller = scrollElement();
    if (!list || !scroller) return;
    const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    if (Math.abs(top - margin) >= 1) setMargin(top);
  });

  const keepRef = useRef(keepMounted);
  keepRef.current = keepMounted;
  const rangeExtractor = useCallback((range: Range) => {
    const shown = defaultRangeExtractor(range);
    const extra = keepRef.current.filter((index) => index >= 0 && index < range.count && !shown.includes(index));
    return extra.length === 0 ? shown : [...shown, ...extra].sort((a, b) => a - b);
  }, []);

  const virtualizer = useVirtualizer({
    count,
    getScrollElement: scrollElement,
    estimateSize: () => estimateSize,
    getItemKey: getKey,
    overscan: 6,
    scrollMargin: margin,
    rangeExtractor,
  });

  return (
    <div ref={listRef} className={className} style={{ position: "relative", height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={item.key}
          data-index={item.index}
          ref={virtualizer.measureElement}
          style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start - margin}px)` }}
        >
          {renderItem(item.index)}
        </div>
      ))}
    </div>
  );
}
