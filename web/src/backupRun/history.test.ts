// @vitest-environment node
// Random histories of backend changes, storage faults, interrupted runs and a
// file system rule, played against the real backup run: after every run and at
// the end, the invariants of the backup folder hold (testing/history). Here a
// fixed seed and a few histories; with KAVLOR_HISTORY_MINUTES set, random seeds
// for that long instead, each finding logged with its seed and shrunk history.
import { fc, test } from '@fast-check/vitest';
import { beforeAll, describe, expect, it } from 'vitest';
import { buildCrashWorker } from '../testing/crashWorker';
import { playHistory } from '../testing/history/play';
import { REGRESSIONS } from '../testing/history/regressions';
import { histories, type History } from '../testing/history/steps';

const SEED = 20261216;
const HISTORIES = 80;
const LONG_MINUTES = Number(process.env.KAVLOR_HISTORY_MINUTES ?? 0);
let worker: string;

beforeAll(async () => {
  worker = await buildCrashWorker('history');
}, 120_000);

async function expectKept(history: History) {
  const { faults, at } = await playHistory(history, worker);
  expect(faults, `after step ${at} of ${JSON.stringify(history)}`).toEqual([]);
}

describe.skipIf(LONG_MINUTES > 0)('backup histories', () => {
  test.prop([histories], { seed: SEED, numRuns: HISTORIES })(
    'keep every invariant after every run and at the end',
    expectKept,
    600_000,
  );

  it.each(REGRESSIONS)('keep every invariant: %s', async (_, history) => expectKept(history), 120_000);
});

describe.runIf(LONG_MINUTES > 0)('backup histories for a time budget', () => {
  it(
    'keep every invariant, seed after seed',
    async () => {
      const start = Date.now();
      const end = start + LONG_MINUTES * 60_000;
      const tally = { histories: 0, steps: 0, findings: 0, runs: {} as Record<string, number> };
      const shrunk: string[] = [];
      const property = fc.asyncProperty(histories, async (history) => {
        tally.histories += 1;
        tally.steps += history.steps.length + 1;
        const { faults, at, outcomes } = await playHistory(history, worker);
        for (const outcome of outcomes) tally.runs[outcome] = (tally.runs[outcome] ?? 0) + 1;
        if (faults.length > 0) throw new Error(`after step ${at}: ${faults.join('; ')}`);
      });
      while (Date.now() < end) {
        const seed = Math.floor(Math.random() * 2 ** 31);
        const result = await fc.check(property, { seed, numRuns: 10, interruptAfterTimeLimit: end - Date.now() });
        if (result.counterexample !== null) {
          tally.findings += 1;
          shrunk.push(`seed ${seed}: ${JSON.stringify(result.counterexample[0])}`);
          console.log(`finding: seed ${seed}\n${fc.defaultReportMessage(result)}\n${String(result.errorInstance)}`);
        }
        console.log(`tally after ${Math.round((Date.now() - start) / 60_000)} min: ${JSON.stringify(tally)}`);
      }
      expect(tally.histories).toBeGreaterThan(0);
      // Each finding fails the run, naming its shrunk history.
      expect(shrunk).toEqual([]);
    },
    (LONG_MINUTES + 30) * 60_000,
  );
});
