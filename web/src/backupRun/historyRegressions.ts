// Histories that once broke an invariant of the backup folder, each named by
// what it does; played by history.test.ts.
import type { History } from '../testing/history/steps';

export const REGRESSIONS: [string, History][] = [];
