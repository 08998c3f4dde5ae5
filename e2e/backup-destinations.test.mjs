// The backup in the real window onto the drives surgeons use: an exFAT file
// system (as on most USB sticks), a disk that fills up during the media, a
// drive pulled out during a run, and a folder that turns read-only. The file
// systems are real mounts (the suite runs as root in its own namespace).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import {
  LOCK_FILE,
  assertWhole,
  comparable,
  pressSyncNow,
  runOutcome,
  startSession,
  stopSession,
  syncNow,
  treeOf,
} from './backup-support.mjs';
import { waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

const run = (command, ...args) => execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
const unmount = (path) => {
  if (existsSync(path)) execFileSync('umount', [path], { stdio: 'ignore' });
};

/** Names exFAT, FAT32 and NTFS refuse: reserved and control characters, a trailing dot or space. */
const unportable = (name) => /[\\/:*?"<>|\u0000-\u001f]/.test(name) || /[. ]$/.test(name);

/** The account's cases as the stand-in lists them. */
const casesOf = (standin, account) => standin.tables.cases.filter((c) => c.surgeon_id === account.userId);
const rowsOf = (standin, table, caseId) => standin.tables[table].filter((r) => r.case_id === caseId);
const mediaBytes = (standin, account) =>
  standin.media.filter((m) => m.userId === account.userId).reduce((n, m) => n + m.size, 0);

/** Makes the backup folder a mount point of `mount`, unmounted when the session stops. */
const mountedBy = (mount) => (folder) => {
  mkdirSync(folder, { recursive: true });
  mount(folder);
  return () => unmount(folder);
};

const storageRequests = (standin, from) => standin.log.slice(from).filter((e) => e.route.startsWith('storage:')).length;

/** The files below the backup folder whose names start with "." (temporary files of the host's writes). */
const temporaryFiles = (folder) =>
  [...treeOf(folder).keys()].filter((p) => p !== LOCK_FILE && p.split('/').pop().startsWith('.'));

describe('a backup on an exFAT drive', () => {
  let standin;
  const session_ = {};
  let image;
  let loop;
  before(async () => {
    assert.ok(existsSync('/dev/fuse'), 'exFAT needs FUSE, and this machine has no /dev/fuse');
    standin = await startBackend({ size: 'small' });
    const [account] = standin.accounts;
    // Backend values that make names exFAT refuses under the plain rules.
    const videos = casesOf(standin, account).flatMap((c) => rowsOf(standin, 'case_videos', c.id));
    const odd = ['clip.m:ov', 'clip.mov?', 'C:\\fakepath\\VID0001', 'Screen Recording 10:30:15'];
    assert.ok(videos.length > 0, 'the demo account has videos');
    odd.forEach((name, i) => {
      // More video rows than the demo data has: copies of one, with the same object.
      if (i < videos.length) videos[i].file_name = name;
      else standin.db.add('case_videos', { ...videos[0], id: crypto.randomUUID(), file_name: name });
    });
    const [timed, knee, kneeLower] = casesOf(standin, account);
    timed.case_date = '2024-05-12T10:30:15';
    kneeLower.case_date = knee.case_date;
    for (const [c, name] of [
      [knee, 'Knee ACL'],
      [kneeLower, 'knee ACL'],
    ]) {
      const procedure = standin.db.add('procedures', { ...standin.tables.procedures[0], id: crypto.randomUUID(), name });
      rowsOf(standin, 'case_procedures', c.id)[0].procedure_id = procedure.id;
    }

    image = join(mkdtempSync(join(tmpdir(), 'kavlor-exfat-')), 'drive.img');
    const size = Math.max(64 << 20, 3 * mediaBytes(standin, account));
    run('truncate', '-s', String(size), image);
    run('mkfs.exfat', image);
    // exfat-fuse mounts block devices: the image through a loop device.
    loop = run('losetup', '--find', '--show', image).trim();
    await startSession(session_, standin, account, mountedBy((folder) => run('mount.exfat-fuse', loop, folder)));
  });
  after(async () => {
    await stopSession(session_);
    await standin?.close();
    if (loop) run('losetup', '--detach', loop);
    if (image) rmSync(join(image, '..'), { recursive: true, force: true });
  });

  it('completes, downloads nothing the second time, and shows every photo and video', async () => {
    const { app, folder } = session_;
    assert.match(run('findmnt', '-n', '-o', 'FSTYPE', folder), /fuse/);
    assert.equal((await app.driver.findElements(By.css('[role="alert"]'))).length, 0);
    assertWhole(folder);
    const names = [...treeOf(folder).keys()].flatMap((p) => p.split('/'));
    assert.deepEqual(names.filter(unportable), []);
    const folders = Object.values(JSON.parse(readFileSync(join(folder, 'case_index.json'), 'utf8'))).map((m) =>
      m.folder.toLowerCase(),
    );
    assert.equal(new Set(folders).size, folders.length, 'no two case folders differ only in letter case');

    const from = standin.log.length;
    assert.equal(await syncNow(app, standin), null);
    assert.equal(storageRequests(standin, from), 0);

    // Every file a record names, loaded by the window as the viewer loads it.
    const media = [];
    for (const caseFolder of readdirSync(folder)) {
      const recordPath = join(folder, caseFolder, 'case_data.json');
      if (!existsSync(recordPath)) continue;
      const record = JSON.parse(readFileSync(recordPath, 'utf8'));
      for (const [kind, list, sub] of [
        ['photo', record.photos, 'photos'],
        ['video', record.videos, 'videos'],
      ]) {
        for (const e of list) if (!e.skipped) media.push({ kind, path: join(folder, record.folder_name, sub, e.filename) });
      }
    }
    assert.ok(media.some((m) => m.kind === 'video'));
    const failed = await app.page(
      `async (media) => {
        const opens = ({ kind, path }) => new Promise((resolve) => {
          const encoded = encodeURIComponent(path);
          if (kind === 'photo') {
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth > 0);
            img.onerror = () => resolve(false);
            img.src = 'asset://localhost/' + encoded;
          } else {
            const video = document.createElement('video');
            video.muted = true;
            video.onloadedmetadata = () => resolve(video.duration > 0);
            video.onerror = () => resolve(false);
            video.src = window.__webview.loopback + '/media/' + encoded;
          }
        });
        const failed = [];
        for (const m of media) if (!(await opens(m))) failed.push(m.path);
        return failed;
      }`,
      media,
    );
    assert.deepEqual(failed, []);
  });
});

describe('a backup on a small disk, a pulled-out drive and a read-only folder', () => {
  let standin;
  const session_ = {};
  let drive;
  let bytes;
  before(async () => {
    standin = await startBackend({ size: 'small' });
    const [account] = standin.accounts;
    bytes = mediaBytes(standin, account);
    // The drive: a file system of its own, bound onto the backup folder while it is plugged in.
    drive = mkdtempSync(join(tmpdir(), 'kavlor-drive-'));
    run('mount', '-t', 'tmpfs', '-o', `size=${4 * bytes + (8 << 20)}`, 'kavlor-drive', drive);
    await startSession(session_, standin, account, mountedBy((folder) => run('mount', '--bind', drive, folder)));
  });
  after(async () => {
    await stopSession(session_);
    await standin?.close();
    if (drive) {
      unmount(drive);
      rmSync(drive, { recursive: true, force: true });
    }
  });

  const empty = (folder) => {
    for (const entry of readdirSync(folder)) rmSync(join(folder, entry), { recursive: true });
  };
  const resize = (size) => run('mount', '-o', `remount,size=${size}`, drive);

  it('ends a run that fills the disk in words, keeps every record right, and completes once there is space', async () => {
    const { app, folder } = session_;
    const uninterrupted = comparable(folder);
    empty(folder);
    // Room for the summaries and about half the media.
    resize(Math.floor(bytes / 2));
    const shown = await syncNow(app, standin);
    assert.match(String(shown), /No space left on device/);
    assert.deepEqual(temporaryFiles(folder), []);
    assertWhole(folder);

    resize(4 * bytes + (8 << 20));
    assert.equal(await syncNow(app, standin), null);
    assert.deepEqual(comparable(folder), uninterrupted);
  });

  it('ends a run whose drive is pulled out in words, writes nowhere else, and completes once it is back', async () => {
    const { app, folder } = session_;
    standin.faults.set('storage:*', { delayMs: 200 });
    empty(folder);
    const runs = await pressSyncNow(app, standin);
    await waitFor(() => storageRequests(standin, 0) > 0 && readdirSync(folder).some((n) => !n.endsWith('.json')), {
      timeout: 60000,
      what: 'the media phase',
    });
    // Pulled out: unmounted, and its mount point removed, as the desktop does with a removed drive.
    run('umount', '-l', folder);
    rmSync(folder, { recursive: true });
    const shown = await runOutcome(app, standin, runs);
    standin.faults.clear();
    assert.match(String(shown), new RegExp(`^the backup folder ${folder} is no longer there: `));
    assert.equal(existsSync(folder), false, 'nothing is written in place of the drive');

    mkdirSync(folder);
    run('mount', '--bind', drive, folder);
    assert.deepEqual(temporaryFiles(folder), []);
    assertWhole(folder);
    assert.equal(await syncNow(app, standin), null);
    assertWhole(folder);
  });

  it('ends a run in a folder turned read-only saying so, and loses nothing', async () => {
    const { app, folder } = session_;
    const before = treeOf(folder);
    run('mount', '-o', 'remount,bind,ro', folder);
    try {
      const shown = await syncNow(app, standin);
      assert.match(String(shown), /Read-only file system/);
      assert.deepEqual(treeOf(folder), before);
    } finally {
      run('mount', '-o', 'remount,bind,rw', folder);
    }
    assert.equal(await syncNow(app, standin), null);
  });
});
