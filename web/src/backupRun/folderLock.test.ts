// @vitest-environment node
// One run per backup folder: the same folder spelled another way waits in
// this page; a run of another process or computer holds the folder through
// its lock file, unless that lock is stale.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { promises as fsp, readFileSync } from 'node:fs';
import { hostname } from 'node:os';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isBackupActive } from './exclusive';
import { LOCK_FILE } from './folderLock';
import { startHarness, type Harness } from '../testing/backupHarness';
import { createNodeHost } from '../testing/nodeHost';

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

/** A lock as another run writes it; `machine`: its computer's machine id, when it names one. */
const lockText = (host: string, pid: number, refreshedAt: string, machine?: string) =>
  JSON.stringify({ host, machine, pid, started_at: minutesAgo(60), refreshed_at: refreshedAt, token: 'other' });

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
    [
      'another computer of the same host name, with this process id',
      () => lockText(hostname(), process.pid, new Date().toISOString(), 'f'.repeat(32)),
    ],
  ])('that is live (%s) ends the run at once before it writes, naming its holder', async (_, text) => {
    const lock = text();
    await fsp.writeFile(lockPath(), lock);
    const { host, pid } = JSON.parse(lock) as { host: string; pid: number };
    await expect(h.run()).rejects.toThrow(
      new RegExp(
        `is in use by another backup run \\(computer ${host}, process ${pid}, since .*\\); the backup was stopped$`,
      ),
    );
    expect(await fsp.readFile(lockPath(), 'utf8')).toBe(lock);
    expect(await fsp.readdir(h.folder)).toEqual([LOCK_FILE]);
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

describe('a stale lock that two processes find', () => {
  it('is taken over by one of them; the other ends naming the one that took it', async () => {
    await fsp.writeFile(lockPath(), lockText(hostname(), await endedPid(), minutesAgo(0)));
    // The second process: page modules and a host of its own on the same folder, another process id.
    vi.resetModules();
    const bridge = await import('../bridge');
    const { runBackup } = await import('./index');
    const other = createNodeHost(h.root);
    bridge.setTransport(other);
    const me = (await h.host.invoke('plugin:process|identity', {})) as { host: string; machine: string };
    other.overrides['plugin:process|identity'] = () => ({ ...me, pid: process.ppid });
    // It finds the lock stale too, but only once the first process has taken it over.
    let letGo!: () => void;
    const tookOver = new Promise<void>((resolve) => (letGo = resolve));
    other.overrides['plugin:process|running'] = async (a) => {
      await tookOver;
      return a.pid === process.pid || a.pid === process.ppid;
    };
    h.standin.faults.set('storage:*', { delayMs: 300 });
    const second = runBackup(h.folder, () => undefined, { aborted: false }, h.deps).then(
      () => null,
      (e: unknown) => e as Error,
    );
    const first = h.run(undefined, (p) => {
      if (p.phase === 'media') letGo();
    });
    const refused = await second;
    expect(await first).toBe('completed');
    expect(refused?.message).toMatch(
      new RegExp(`in use by another backup run \\(computer ${hostname()}, process ${process.pid}, since `),
    );
  });
});

describe('a takeover whose taker died', () => {
  it('leaves a claim that does not hold the folder', async () => {
    const stale = lockText(hostname(), await endedPid(), minutesAgo(0));
    await fsp.writeFile(lockPath(), stale);
    const digest = createHash('sha256').update(stale).digest('hex').slice(0, 16);
    const me = (await h.host.invoke('plugin:process|identity', {})) as { host: string; machine: string };
    const claim = { ...me, pid: await endedPid(), at: new Date().toISOString(), token: 'dead' };
    await fsp.writeFile(`${lockPath()}.takeover-${digest}`, JSON.stringify(claim));
    expect(await h.run()).toBe('completed');
    expect((await fsp.readdir(h.folder)).filter((n) => n.startsWith(LOCK_FILE))).toEqual([]);
  });
});
