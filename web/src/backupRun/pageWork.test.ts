// @vitest-environment node
// The run's calls belong to the page's work on the host: a page loaded anew
// runs its backups whatever the page before it did, and nothing of a stopped
// run lands once the next run on the folder has begun.
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readJsonFile, recordFaults, startHarness, type Harness } from '../testing/backupHarness';
import { stopAllBackups } from './index';

let h: Harness;
beforeEach(async () => {
  h = await startHarness();
});
afterEach(async () => {
  vi.unstubAllGlobals();
  await h.close();
});

/** A new document in the window: the host's page work starts afresh, and so does every module of the page. */
async function loadPageAnew() {
  h.host.reloadPage();
  vi.resetModules();
  const bridge = await import('../bridge');
  bridge.setTransport(h.host);
  const { runBackup } = await import('./index');
  return (flag = { aborted: false }) => runBackup(h.folder, () => undefined, flag, h.deps);
}

/** Every photo is fetched anew by the next run: none on disk can serve again. */
async function forgetPhotos(): Promise<void> {
  for (const entry of await fsp.readdir(h.folder, { withFileTypes: true }))
    if (entry.isDirectory()) await fsp.rm(nodePath.join(h.folder, entry.name, 'photos'), { recursive: true });
}

/** Resolves at the first host call of `command`. */
function firstCall(command: string): Promise<void> {
  return new Promise((resolve) => {
    const invoke = h.host.invokeBinary.bind(h.host);
    h.host.invokeBinary = (c, args, body) => {
      if (c === command) resolve();
      return invoke(c, args, body);
    };
  });
}

describe('a page loaded anew', () => {
  it('completes its backups after completed runs and after a run that the reload cut off', async () => {
    expect(await h.run()).toBe('completed');
    let run = await loadPageAnew();
    expect(await run()).toBe('completed');
    expect(await run()).toBe('completed');

    const downloading = firstCall('plugin:http|fetch_to_file');
    await forgetPhotos();
    const cutOff = run().catch((e: unknown) => e);
    await downloading;
    run = await loadPageAnew();
    expect(await run()).toBe('completed');
    // The page before it is gone: whatever its run still tries, the host refuses.
    await cutOff;
    expect(await run()).toBe('completed');
    expect(await recordFaults(h.folder)).toEqual([]);
  }, 60_000);
});

describe('a download of a stopped run', () => {
  it.each([
    ['its cancel reaches the host', false],
    ['its cancel is lost', true],
  ])(
    'held until the next run has finished never lands (%s)',
    async (_, cancelLost) => {
      expect(await h.run()).toBe('completed');
      // The first photo of a case with more: once its row is gone, the next one takes its name.
      const rows = h.standin.tables.case_photos;
      const first = rows.find((r) => rows.filter((o) => o.case_id === r.case_id).length > 1)!;
      const photo = h.standin.media.find((m) => m.table === 'case_photos' && m.rowId === first.id)!;
      await forgetPhotos();
      if (cancelLost) h.host.overrides['plugin:http|fetch_cancel'] = () => null;

      // The object's first request is held until the test lets it go.
      let release!: () => void;
      const released = new Promise<void>((resolve) => (release = resolve));
      let reach!: () => void;
      const reached = new Promise<void>((resolve) => (reach = resolve));
      const realFetch = globalThis.fetch;
      let held = false;
      vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
        const url = input instanceof Request ? input.url : String(input);
        if (!held && url.includes(photo.filePath)) {
          held = true;
          reach();
          await released;
        }
        return realFetch(input, init);
      });
      const downloads: Promise<unknown>[] = [];
      const invokeBinary = h.host.invokeBinary.bind(h.host);
      h.host.invokeBinary = (command, args, body) => {
        const answer = invokeBinary(command, args, body);
        if (command === 'plugin:http|fetch_to_file') downloads.push(answer.catch(() => undefined));
        return answer;
      };

      const stopped = h.run();
      await reached;
      await stopAllBackups();
      expect(await stopped).toBe('stopped');
      h.standin.db.remove('case_photos', first);
      expect(await h.run()).toBe('completed');
      const after = await recordFaults(h.folder);
      release();
      await Promise.all(downloads);
      expect(after).toEqual([]);
      expect(await recordFaults(h.folder)).toEqual([]);
      // The removed photo is in no record.
      const records = await Promise.all(
        (await fsp.readdir(h.folder, { withFileTypes: true }))
          .filter((e) => e.isDirectory())
          .map((e) =>
            readJsonFile<{ photos: { file_id: string }[] }>(nodePath.join(h.folder, e.name, 'case_data.json')),
          ),
      );
      expect(records.flatMap((r) => r.photos).filter((p) => p.file_id === photo.rowId)).toEqual([]);
    },
    60_000,
  );
});
