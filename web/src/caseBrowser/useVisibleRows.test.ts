import { describe, expect, it } from 'vitest';
import { visibleRows } from './useVisibleRows';

describe('visibleRows', () => {
  it('draws the rows in view and three more on each side', () => {
    // Cards 184 px high: a row every 200 px; the grid starts 1000 px above the view.
    expect(visibleRows(1250, -1000, 800, 184)).toEqual({ first: 2, last: 12, pitch: 200 });
  });

  it('starts at the first row and never passes the last', () => {
    expect(visibleRows(1250, 150, 800, 184)).toMatchObject({ first: 0, last: 7 });
    expect(visibleRows(5, -100000, 800, 184)).toMatchObject({ first: 5, last: 5 });
    expect(visibleRows(2, 0, 800, 184)).toMatchObject({ first: 0, last: 2 });
  });

  it('estimates the height until a card has been measured', () => {
    expect(visibleRows(100, 0, 800, 0).pitch).toBeGreaterThan(16);
  });
});
