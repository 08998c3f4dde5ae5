// Histories that once broke an invariant of the backup folder, each named by
// what it does; played by backupRun/history.test.ts.
import type { History } from './steps';

export const REGRESSIONS: [string, History][] = [
  [
    'a host call that never answers ends the run within its bound',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: { by: 'hang', atCall: 1, of: 'hospitals_summary.json' } },
        { step: 'run', interruption: null },
      ],
    },
  ],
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
