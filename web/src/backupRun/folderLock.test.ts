// @vitest-environment node
// One run per backup folder: the same folder spelled another way waits in
// this page; a run of another process or computer holds the folder through
// its lock file, unless that lock is stale.
import { spawn } from 'node:child_process';
import { promises as fsp, readFileSync } from 'node:fs';
import { hostname } from 'node:os';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { isBackupActive } from './exclusive';
import { LOCK_FILE } from './folderLock';
import { startHarness, type Harness } from '../testing/backupHarness';

let h: Harness;
beforeEach(async () => {
  h = await startHarness();
});
afterEach(async () => {
  await h.close();
});

const lockPath = () => nodePath.join(h.folder, LOCK_FILE);
const minutesAgo = (m: number) => new Date(Date.now() - m * 60000).toISOString();

/** The id of a process that has ended. */
async function endedPid(): Promise<number> {
  const child = spawn('true');
  await new Promise((resolve) => child.on('exit', resolve));
  return child.pid!;
}

/** A lock as another run writes it. */
const lockText = (host: string, pid: number, refreshedAt: string) =>
  JSON.stringify({ host, pid, started_at: minutesAgo(60), refreshed_at: refreshedAt, token: 'other' });

describe('the same folder spelled another way', () => {
  it.each([['/.'], ['/'], ['/../backup'], ['//.//']])('counts as the same folder (%s)', async (suffix) => {
    let seen: boolean | undefined;
    await h.run(undefined, (p) => {
      if (p.phase === 'cases') seen = isBackupActive(`${h.folder}${suffix}`);
    });
    expect(seen).toBe(true);
  });
});

describe('a lock of another run', () => {
  it.each([
    ['another computer, refreshed now', () => lockText('other-computer', process.pid, new Date().toISOString())],
    ['a process of this computer that runs', () => lockText(hostname(), process.ppid, new Date().toISOString())],
  ])('that is live (%s) ends the run at once, naming its holder', async (_, text) => {
    const lock = text();
    await fsp.writeFile(lockPath(), lock);
    const { host, pid } = JSON.parse(lock) as { host: string; pid: number };
    await expect(h.run()).rejects.toThrow(
      new RegExp(
        `is in use by another backup run \\(computer ${host}, process ${pid}, since .*\\); the backup was stopped$`,
      ),
    );
    expect(await fsp.readFile(lockPath(), 'utf8')).toBe(lock);
    await expect(fsp.access(nodePath.join(h.folder, 'case_index.json'))).rejects.toThrow();
  });

  it.each([
    ['of a process this computer no longer runs', async () => lockText(hostname(), await endedPid(), minutesAgo(0))],
    ['not refreshed for an hour', async () => lockText('other-computer', 1, minutesAgo(60))],
    ['that cannot be read', async () => '{"host": "half-writ'],
  ])('that is stale (%s) is taken over and removed at the end', async (_, text) => {
    await fsp.writeFile(lockPath(), await text());
    let holder: { host: string; pid: number } | undefined;
    const outcome = await h.run(undefined, (p) => {
      if (p.phase === 'revenue') holder = JSON.parse(readFileSync(lockPath(), 'utf8')) as typeof holder;
    });
    expect(outcome).toBe('completed');
    expect(holder).toMatchObject({ host: hostname(), pid: process.pid });
    await expect(fsp.access(lockPath())).rejects.toThrow();
  });
});
