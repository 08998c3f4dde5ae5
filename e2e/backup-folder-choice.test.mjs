// The backup folder the user chose is the one place outside the app's own
// folders where the page may write: a restart with a stored folder whose grant
// the host kept, a folder stored before the host kept the user's choices, a
// folder on a removable drive, and writes outside the chosen folder, in the
// real window. (The chooser's own grant is shown by the dialog plug-in's test.)
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { assertWhole, button, heading, startSession, stopSession, syncNow, visible } from './backup-support.mjs';
import { startApp } from './lib/app.mjs';
import { identifier, waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

const run = (command, ...args) => execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
const chooserShown = async (app) => (await app.driver.findElements(heading('Choose your backup folder'))).length > 0;

/**
 * Restarts the application in the same session (home, stored session and settings kept), with
 * `folder` stored as the user's backup folder and, when `granted`, the host's grant of it kept
 * as an earlier launch's folder dialog leaves it.
 */
async function restartWith(session, account, folder, granted) {
  await session.app.page(
    '(key, folder) => localStorage.setItem(key, folder)',
    `kavlor_backup_folder_${account.userId}`,
    folder,
  );
  await session.app.stop();
  if (granted) {
    const state = join(session.desktop.home, '.local', 'state', identifier);
    mkdirSync(state, { recursive: true });
    writeFileSync(join(state, 'granted-folders.json'), JSON.stringify({ folders: [folder] }));
  }
  session.app = await startApp({ desktop: session.desktop });
  await visible(session.app.driver, button('Log out'));
  return session.app;
}

const write = (app, path) => app.invoke('plugin:fs|write_text_file', { path, data: 'import os' });
const refusal = (path) => ({ ok: false, value: `forbidden path: ${path}` });

describe('the backup folder the user chooses', () => {
  let standin;
  let account;
  const session = {};
  let drive;
  let driveMount;
  before(async () => {
    standin = await startBackend({ size: 'small' });
    [account] = standin.accounts;
    await startSession(session, standin, account);
  });
  after(async () => {
    await stopSession(session);
    await standin?.close();
    if (driveMount && existsSync(driveMount)) run('umount', driveMount);
    if (drive) rmSync(drive, { recursive: true, force: true });
  });

  it('backs up into the stored folder after a restart, and the page writes nowhere else in the home folder', async () => {
    const chosen = join(session.desktop.home, 'Kavlor Backups');
    mkdirSync(chosen);
    const app = await restartWith(session, account, chosen, true);
    assert.equal(await chooserShown(app), false);
    assert.equal(await syncNow(app, standin), null);
    assert.ok(existsSync(join(chosen, 'case_index.json')));
    assertWhole(chosen);

    const venv = join(app.home, 'venv', 'lib', 'python3.11', 'site-packages');
    mkdirSync(venv, { recursive: true });
    for (const path of [join(venv, 'evil.pth'), join(app.home, 'Kavlor Backups-old', 'x.txt'), join(app.home, 'x.txt')])
      assert.deepEqual(await write(app, path), refusal(path));
    assert.deepEqual(readdirSync(venv), []);
    assert.ok(!existsSync(join(app.home, 'x.txt')));
    const renamed = join(app.home, 'moved.json');
    assert.deepEqual(
      await app.invoke('plugin:fs|rename', {
        oldPath: join(chosen, 'case_index.json'),
        newPath: renamed,
      }),
      refusal(renamed),
    );
    const pth = join(venv, 'evil.pth');
    assert.deepEqual(
      await app.invoke('plugin:fs|mkdir', {
        path: join(venv, 'evil'),
        options: { recursive: true },
      }),
      refusal(join(venv, 'evil')),
    );
    assert.deepEqual(
      await app.invokeBinary('plugin:fs|write_file', { path: pth }, [1]).then((r) => JSON.parse(r.text)),
      `forbidden path: ${pth}`,
    );
    assert.deepEqual(await write(app, join(chosen, 'note.txt')), {
      ok: true,
      value: null,
    });
  });

  it('asks once, in words, for a folder stored before the host kept the choice', async () => {
    const earlier = join(session.desktop.home, 'Old Backup');
    mkdirSync(earlier);
    let app = await restartWith(session, account, earlier, false);
    const alert = await visible(app.driver, By.css('[role="dialog"] [role="alert"]'));
    assert.equal(
      await alert.getText(),
      `Kavlor needs your permission again to use your backup folder ${earlier}. Choose "Browse…" and select it, or choose "Get Started" to use the folder shown.`,
    );
    assert.deepEqual(await write(app, join(earlier, 'x.txt')), refusal(join(earlier, 'x.txt')));
    const offered = join(app.appLocalData, 'backup');
    await visible(app.driver, By.xpath(`//*[@role="dialog"]//*[normalize-space()=${JSON.stringify(offered)}]`));
    await app.driver.findElement(button('Get Started')).click();
    await waitFor(async () => !(await chooserShown(app)), {
      what: 'the chooser to close',
    });
    assert.equal(await syncNow(app, standin), null);
    assertWhole(offered);
    assert.deepEqual(readdirSync(earlier), []);

    await session.app.stop();
    session.app = await startApp({ desktop: session.desktop });
    app = session.app;
    await visible(app.driver, button('Log out'));
    assert.equal(await chooserShown(app), false);
  });

  it('takes the backup onto a removable drive outside the home folder and shows its photos', async () => {
    // A drive as the desktop mounts one: a file system of its own below a media folder.
    drive = mkdtempSync(join(tmpdir(), 'kavlor-media-'));
    driveMount = join(drive, 'KAVLOR USB');
    mkdirSync(driveMount);
    run('mount', '-t', 'tmpfs', '-o', 'size=256m', 'kavlor-usb', driveMount);
    const folder = join(driveMount, 'backup');
    mkdirSync(folder);
    const app = await restartWith(session, account, folder, true);
    assert.equal(await chooserShown(app), false);
    assert.equal(await syncNow(app, standin), null);
    assertWhole(folder);
    const beside = join(driveMount, 'beside.txt');
    assert.deepEqual(await write(app, beside), refusal(beside));

    const photos = [];
    for (const caseFolder of readdirSync(folder, { withFileTypes: true })) {
      if (!caseFolder.isDirectory()) continue;
      const dir = join(folder, caseFolder.name, 'photos');
      for (const name of existsSync(dir) ? readdirSync(dir) : []) photos.push(join(dir, name));
    }
    assert.ok(photos.length > 0, 'the demo account has photos');
    const loads = (path) =>
      app.page(
        `(path) => new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth > 0);
          img.onerror = () => resolve(false);
          img.src = 'asset://localhost/' + encodeURIComponent(path);
        })`,
        path,
      );
    assert.equal(await loads(photos[0]), true);
    // The same photo beside the chosen folder is not served.
    const outside = join(driveMount, 'outside.jpg');
    copyFileSync(photos[0], outside);
    assert.equal(await loads(outside), false);
  });
});
