// Which rows of a long grid are near the window's view: only those are drawn,
// so a gallery of thousands of cases opens and scrolls quickly.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

export const GRID_COLUMNS = 4;
export const GRID_GAP = 16;
/** Rows drawn above and below the view. */
const OVERSCAN_ROWS = 3;
/** A card's height before one has been measured. */
const ESTIMATED_CARD_HEIGHT = 240;

export interface VisibleRows {
  first: number;
  last: number;
  /** Height of one row plus the gap below it. */
  pitch: number;
}

/** Rows first (inclusive) to last (exclusive) of `rowCount` that meet the view, given where the grid starts on screen. */
export function visibleRows(rowCount: number, gridTop: number, viewHeight: number, cardHeight: number): VisibleRows {
  const pitch = (cardHeight > 0 ? cardHeight : ESTIMATED_CARD_HEIGHT) + GRID_GAP;
  const first = Math.min(rowCount, Math.max(0, Math.floor(-gridTop / pitch) - OVERSCAN_ROWS));
  const last = Math.max(first, Math.min(rowCount, Math.ceil((viewHeight - gridTop) / pitch) + OVERSCAN_ROWS));
  return { first, last, pitch };
}

export function useVisibleRows(rowCount: number) {
  const gridRef = useRef<HTMLDivElement>(null);
  const [rows, setRows] = useState<VisibleRows>(() => visibleRows(rowCount, 0, window.innerHeight, 0));

  const update = useCallback(() => {
    const grid = gridRef.current;
    if (!grid) return;
    const card = grid.querySelector<HTMLElement>('[data-testid=case-card]');
    const next = visibleRows(rowCount, grid.getBoundingClientRect().top, window.innerHeight, card?.offsetHeight ?? 0);
    setRows((r) => (r.first === next.first && r.last === next.last && r.pitch === next.pitch ? r : next));
  }, [rowCount]);

  // After every render: the cards drawn may have changed their measured height.
  useLayoutEffect(update);

  useEffect(() => {
    window.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      window.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, [update]);

  return { gridRef, ...rows };
}
