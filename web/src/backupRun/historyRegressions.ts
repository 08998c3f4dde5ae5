// Histories that once broke an invariant of the backup folder, each named by
// what it does; played by history.test.ts.
import type { History } from '../testing/history/steps';

export const REGRESSIONS: [string, History][] = [
  [
    'a read of the index that fails places no case in a second folder',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: null },
        { step: 'run', interruption: { by: 'failure', atCall: 1, of: 'case_index.json' } },
      ],
    },
  ],
];
