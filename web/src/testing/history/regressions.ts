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
  [
    'a failed call of a run that went on does not fail the next run',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: { by: 'cancel', atCall: 10 } },
        { step: 'run', interruption: { by: 'failure', atCall: 64 } },
        { step: 'change', change: 're-key media', table: 'case_photos', at: 0 },
      ],
    },
  ],
  [
    'a failed call of a run that went on does not fail the next run, a case removed before',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'change', change: 'remove case', at: 0 },
        { step: 'run', interruption: { by: 'failure', atCall: 53 } },
      ],
    },
  ],
  [
    'a photo on disk from a stopped run is kept when its object answers 404',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: { by: 'cancel', atCall: 17 } },
        { step: 'fault', fault: '404', table: 'case_photos', at: 6 },
        { step: 'run', interruption: null },
      ],
    },
  ],
  [
    'a Cancel after cases swapped folders leaves each record naming its own folder',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: null },
        { step: 'change', change: 'swap bases', at: 1, other: 0 },
        { step: 'run', interruption: { by: 'cancel', atCall: 8 } },
        { step: 'run', interruption: { by: 'cancel', atCall: 2 } },
      ],
    },
  ],
  [
    'a run that hangs after a case moved leaves its record naming the new folder',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: null },
        { step: 'change', change: 'redate case', at: 0, date: '2025-03-01' },
        { step: 'run', interruption: { by: 'hang', atCall: 13 } },
      ],
    },
  ],
  [
    'a page loaded anew during a run, then runs that complete',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: { by: 'reload', atCall: 20 } },
        { step: 'run', interruption: null },
      ],
    },
  ],
  [
    'a live lock of another computer of the same host name ends the run before it writes',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'other process', lock: 'live, same host name' },
        { step: 'run', interruption: null },
        { step: 'other process', lock: 'stale' },
        { step: 'run', interruption: null },
      ],
    },
  ],
  [
    'a truncated record, then its photos answer 404',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: null },
        { step: 'record', damage: 'truncated', at: 0 },
        { step: 'fault', fault: '404', table: 'case_photos', at: 0 },
        { step: 'run', interruption: null },
      ],
    },
  ],
  [
    'an unreadable record, a media row made anew, and a server row cap of one',
    {
      rule: 'case-insensitive',
      rowCap: 1,
      steps: [
        { step: 'run', interruption: null },
        { step: 'record', damage: 'unreadable', at: 1 },
        { step: 'change', change: 'recreate media', table: 'case_photos', at: 0 },
        { step: 'run', interruption: { by: 'kill', atCall: 30 } },
        { step: 'record', damage: 'deleted', at: 2 },
        { step: 'run', interruption: null },
      ],
    },
  ],
  [
    'a page loaded anew just after a case folder moved leaves the move noted for the next run',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: null },
        { step: 'change', change: 'new first procedure', at: 0, procedure: 'Knee ACL' },
        { step: 'run', interruption: { by: 'reload', atCall: 11 } },
        { step: 'record', damage: 'truncated', at: 0 },
      ],
    },
  ],
  [
    'a stale lock whose takeover a kill cut off holds the folder for no later run',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'other process', lock: 'stale' },
        { step: 'run', interruption: { by: 'kill', atCall: 7 } },
        { step: 'change', change: 'swap bases', at: 0, other: 0 },
      ],
    },
  ],
  [
    'an end of the calls of a run that the host never answers is asked for again by the next run',
    { rule: 'case-sensitive', steps: [{ step: 'run', interruption: { by: 'hang', atCall: 77 } }] },
  ],
  [
    'a download a kill cut off in a case the backend then removes leaves no temporary file',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: { by: 'kill', atCall: 69 } },
        { step: 'change', change: 'remove case', at: 15 },
      ],
    },
  ],
  [
    'a case removed after a kill between its folder move and its record rewrite has its record name its folder',
    {
      rule: 'case-sensitive',
      steps: [
        { step: 'run', interruption: null },
        { step: 'change', change: 'swap bases', at: 15, other: 10 },
        { step: 'run', interruption: { by: 'kill', atCall: 21 } },
        { step: 'change', change: 'remove case', at: 2 },
        { step: 'run', interruption: null },
      ],
    },
  ],
];
