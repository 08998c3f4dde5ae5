// Histories of a backup folder: backend changes, storage faults for the next
// run, and runs that end as they will or are interrupted, under one file
// system rule for the whole history; and their random generator.
import fc from 'fast-check';

export type MediaTable = 'case_photos' | 'case_videos';

/** Positions (`at`, `other`) count modulo the rows there are when the step is taken. */
export type Change =
  | { change: 'add media'; table: MediaTable; at: number; fileName: string }
  | { change: 'remove media'; table: MediaTable; at: number }
  | { change: 'reorder media'; table: MediaTable; at: number }
  | { change: 're-key media'; table: MediaTable; at: number }
  | { change: 'recreate media'; table: MediaTable; at: number }
  | { change: 'rename media'; table: MediaTable; at: number; fileName: string }
  | { change: 'add case'; date: string; procedure: string }
  | { change: 'remove case'; at: number }
  | { change: 'redate case'; at: number; date: string }
  | { change: 'new first procedure'; at: number; procedure: string }
  | { change: 'swap bases'; at: number; other: number };

/** The object of a media row answers so in the next run only. */
export interface StorageFault {
  fault: '404' | '500' | 'cut body' | 'slow';
  table: MediaTable;
  at: number;
}

/**
 * `atCall`: the host call (1 = the first of the run) at which the run is
 * interrupted; with `of`, counting only the calls on a path of that last name.
 * "reload": the page is loaded anew on the same host at that call.
 */
export interface Interruption {
  by: 'cancel' | 'failure' | 'hang' | 'kill' | 'reload';
  atCall: number;
  of?: string;
}

/** What happens to the record of the case at `at` (by index order) before the next run. */
export interface RecordDamage {
  damage: 'truncated' | 'deleted' | 'unreadable';
  at: number;
}

/**
 * A lock of another process on the folder during the next run: live (of
 * another computer, or of one with this host name but another machine id),
 * or stale (its process has ended).
 */
export type OtherProcess = 'live elsewhere' | 'live, same host name' | 'stale';

export type Step =
  | ({ step: 'change' } & Change)
  | ({ step: 'fault' } & StorageFault)
  | ({ step: 'record' } & RecordDamage)
  | { step: 'other process'; lock: OtherProcess }
  | { step: 'run'; interruption: Interruption | null };

/** How the backup folder's file system treats names. */
export type FileSystemRule = 'case-sensitive' | 'case-insensitive' | 'decomposed' | 'exfat';

export interface History {
  rule: FileSystemRule;
  /** The server's cap on rows per answer, when it has one. */
  rowCap?: number;
  steps: Step[];
}

export const MAX_STEPS = 12;

const table = fc.constantFrom<MediaTable>('case_photos', 'case_videos');
const at = fc.nat({ max: 15 });
const dates = fc.constantFrom('2025-03-01', '2025-03-02', '2026-11-10', '2026-10-05');
const procedures = fc.constantFrom(
  'Knee ACL',
  'knee ACL',
  'Hüftgelenk',
  'Re:vision',
  'Hip/Knee',
  'Total Knee Replacement',
);
const fileName = fc
  .tuple(
    fc.constantFrom('clip', 'Clip', 'VID 0001', 'échographie', 'e\u0301cho', 'a:b', 'what?', '日本語'),
    fc.constantFrom('.mp4', '.MP4', '.Mov', '.mov', '.jpg', '.JPG', ''),
  )
  .map(([base, extension]) => base + extension);

const change: fc.Arbitrary<Change> = fc.oneof(
  fc.record({ change: fc.constant('add media' as const), table, at, fileName }),
  fc.record({ change: fc.constant('remove media' as const), table, at }),
  fc.record({ change: fc.constant('reorder media' as const), table, at }),
  fc.record({ change: fc.constant('re-key media' as const), table, at }),
  fc.record({ change: fc.constant('recreate media' as const), table, at }),
  fc.record({ change: fc.constant('rename media' as const), table, at, fileName }),
  fc.record({ change: fc.constant('add case' as const), date: dates, procedure: procedures }),
  fc.record({ change: fc.constant('remove case' as const), at }),
  fc.record({ change: fc.constant('redate case' as const), at, date: dates }),
  fc.record({ change: fc.constant('new first procedure' as const), at, procedure: procedures }),
  fc.record({ change: fc.constant('swap bases' as const), at, other: at }),
);

const fault: fc.Arbitrary<StorageFault> = fc.record({
  fault: fc.constantFrom('404', '500', 'cut body', 'slow'),
  table,
  at,
});

const interruption: fc.Arbitrary<Interruption | null> = fc.option(
  fc.record({
    by: fc.constantFrom('cancel', 'failure', 'hang', 'kill', 'reload'),
    atCall: fc.integer({ min: 1, max: 80 }),
  }),
  { freq: 3 },
);

const damage: fc.Arbitrary<RecordDamage> = fc.record({
  damage: fc.constantFrom('truncated', 'deleted', 'unreadable'),
  at,
});

const step: fc.Arbitrary<Step> = fc.oneof(
  { weight: 4, arbitrary: change.map((c) => ({ step: 'change' as const, ...c })) },
  { weight: 1, arbitrary: fault.map((f) => ({ step: 'fault' as const, ...f })) },
  { weight: 1, arbitrary: damage.map((d) => ({ step: 'record' as const, ...d })) },
  {
    weight: 1,
    arbitrary: fc
      .constantFrom<OtherProcess>('live elsewhere', 'live, same host name', 'stale')
      .map((lock) => ({ step: 'other process' as const, lock })),
  },
  { weight: 3, arbitrary: interruption.map((i) => ({ step: 'run' as const, interruption: i })) },
);

export const histories: fc.Arbitrary<History> = fc.record(
  {
    rule: fc.constantFrom<FileSystemRule>('case-sensitive', 'case-insensitive', 'decomposed', 'exfat'),
    rowCap: fc.integer({ min: 1, max: 5 }),
    steps: fc.array(step, { minLength: 1, maxLength: MAX_STEPS }),
  },
  { requiredKeys: ['rule', 'steps'] },
);
