// @vitest-environment node
// A run whose wait never ends: it fails in words once its bound passes,
// writes nothing more, and the next run starts and completes normally.
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { readJsonFile, startHarness, type Harness } from '../testing/backupHarness';
import { holdFirst } from '../testing/hostFaults';
import { sleep } from '../testing/async';

let h: Harness;
beforeEach(async () => {
  h = await startHarness();
});
afterEach(async () => {
  await h.close();
});

const BOUND = 5000;

/** The photo row whose object a signed URL names. */
function photoOf(url: string) {
  const media = h.standin.media.find((m) => m.table === 'case_photos' && url.includes(m.filePath));
  if (!media) throw new Error(`no photo for ${url}`);
  return media;
}

/** What the run is expected to say, known once it has failed. */
type Expected = () => { message: RegExp; folder?: string };
type Stuck = (h: Harness) => Expected;

/**
 * The first call of `command` whose arguments `pick` accepts never answers;
 * every other call is answered as usual. Answers the stuck call's arguments.
 */
function stickFirst(
  harness: Harness,
  command: string,
  binary: boolean,
  pick: (args: Record<string, unknown>) => boolean,
) {
  const held = holdFirst(harness, command, binary, pick);
  return () => held.args();
}

/** Request ids and the URLs they stand for, as the host hands them out. */
function ridUrls(harness: Harness): Map<number, string> {
  const urls = new Map<number, string>();
  const invoke = harness.host.invoke.bind(harness.host);
  harness.host.invoke = async (command, args) => {
    const answer = await invoke(command, args);
    if (command === 'plugin:http|fetch') urls.set(answer as number, (args.clientConfig as { url: string }).url);
    return answer;
  };
  return urls;
}

const photoMessage = (rowId: string, step: string) =>
  new RegExp(
    `^photo ${rowId} \\(photo_\\d+\\.jpg\\): no progress for ${BOUND} ms while waiting for ${step}; the backup was stopped$`,
  );

const cases: [string, Stuck][] = [
  [
    'the request of a download',
    (harness) => {
      const stuck = stickFirst(harness, 'plugin:http|fetch', false, () => true);
      return () => {
        const url = (stuck()!.clientConfig as { url: string }).url;
        return { message: photoMessage(photoOf(url).rowId, 'its download into the backup folder') };
      };
    },
  ],
  [
    'a download into a file',
    (harness) => {
      const urls = ridUrls(harness);
      const stuck = stickFirst(harness, 'plugin:http|fetch_to_file', true, () => true);
      return () => {
        const url = urls.get(stuck()!.rid as number)!;
        return { message: photoMessage(photoOf(url).rowId, 'its download into the backup folder') };
      };
    },
  ],
  [
    'a sign call',
    (harness) => {
      harness.standin.faults.set('functions:r2-photo-sign-download', { delayMs: 10 * BOUND, times: 1 });
      return () => ({ message: photoMessage('[0-9a-f-]{36}', 'its signed download URL') });
    },
  ],
  [
    'the write of a case record',
    (harness) => {
      const stuck = stickFirst(harness, 'plugin:fs|write_text_file', false, (args) =>
        String(args.path).endsWith('/case_data.json'),
      );
      return () => ({
        message: new RegExp(
          `^the record of case ([0-9a-f-]{36}): no progress for ${BOUND} ms while waiting for ` +
            'the write of case_data.json; the backup was stopped$',
        ),
        folder: nodePath.basename(nodePath.dirname(String(stuck()!.path))),
      });
    },
  ],
];

describe('a long wait', () => {
  it('goes on past the bound for as long as the host reports the transfer under way', async () => {
    const slow = h.standin.media.find((m) => m.table === 'case_photos')!;
    h.standin.faults.set(`storage:${slow.filePath}`, { delayMs: 3 * BOUND });
    await expect(h.run(undefined, undefined, BOUND)).resolves.toBe('completed');
    expect(h.host.calls.filter((c) => c.command === 'plugin:http|fetch_running').length).toBeGreaterThan(0);
  });
});

describe('a wait that never ends', () => {
  it.each(cases)('%s fails the run in words, and the next run completes', async (_, makeStuck) => {
    const expected = makeStuck(h);
    const failure = await h.run(undefined, undefined, BOUND).then(
      () => null,
      (e: unknown) => e as Error,
    );
    const { message, folder } = expected();
    expect(failure?.message).toMatch(message);
    if (folder) {
      // The case the message names is the one whose record write was stuck.
      const caseId = message.exec(failure!.message)![1];
      const index = await readJsonFile<Record<string, { folder: string }>>(nodePath.join(h.folder, 'case_index.json'));
      expect(index[caseId].folder).toBe(folder);
    }

    // Nothing more is asked of the host or reported after the failure.
    const calls = h.host.calls.length;
    const reports = h.progress.length;
    await sleep(300);
    expect(h.host.calls.slice(calls)).toEqual([]);
    expect(h.progress.length).toBe(reports);

    for (const command of Object.keys(h.host.overrides)) delete h.host.overrides[command];
    h.standin.faults.clear();
    await expect(h.run()).resolves.toBe('completed');
    expect(h.progress.at(-1)?.phase).toBe('done');
  });
});
