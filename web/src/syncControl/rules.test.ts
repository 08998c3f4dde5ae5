import { describe, expect, it } from 'vitest';
import { shownSyncTime, unfinishedSince } from './rules';

const start = '2026-03-10T12:00:00.000Z';
const earlierEnd = '2026-03-10T11:02:00.000Z';
const laterEnd = '2026-03-10T12:04:00.000Z';

describe('a latest run that did not finish', () => {
  it.each([
    ['no run yet', null, null, null, null],
    ['a complete run', start, laterEnd, null, start],
    ['a run after the last complete one', start, earlierEnd, start, earlierEnd],
    ['a run and no complete one', start, null, start, null],
    ['a run whose time is no time', 'yesterday', earlierEnd, null, 'yesterday'],
    ['a complete run whose time is no time', start, 'soon', start, 'soon'],
    ['an empty run time', '', laterEnd, null, ''],
  ])('%s: unfinished since %s, shown %s', (_, lastSynced, lastComplete, unfinished, shown) => {
    const status = { lastSynced, lastComplete };
    expect(unfinishedSince(status)).toBe(unfinished);
    expect(shownSyncTime(status)).toBe(shown);
  });
});
