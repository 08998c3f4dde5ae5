// Signed updates in the real window: a release on a loopback release service
// is offered, downloaded with progress, verified, installed over the running
// executable and restarted into; a tampered release, a genuine older build
// offered as newer, and an install into a folder that cannot be written are
// never reported as installed.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { appBinary } from './lib/paths.mjs';
import { makeRelease, secretKey, startReleaseService } from './lib/releases.mjs';
import { startBackend } from './lib/standin.mjs';
import { button, firstSignIn, visible } from './lib/flows.mjs';

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');
const notInstalled = By.xpath('//*[@role="alert"][starts-with(normalize-space(), "The update was not installed: ")]');
const complete = By.xpath('//*[normalize-space()="Installation complete. Restart to apply."]');

/**
 * Makes `dir` unwritable, for root too (the immutable flag). Answers how to undo it, or null
 * when this system cannot make it so.
 */
function lockFolder(dir) {
  const root = process.getuid() === 0;
  const undo = () => (root ? execFileSync('chattr', ['-i', dir]) : chmodSync(dir, 0o755));
  try {
    if (root) execFileSync('chattr', ['+i', dir], { stdio: 'ignore' });
    else chmodSync(dir, 0o555);
  } catch {
    return null;
  }
  try {
    writeFileSync(join(dir, '.probe'), '');
    rmSync(join(dir, '.probe'));
  } catch {
    return undo;
  }
  undo();
  return null;
}

describe('signed updates in the window', { skip: !existsSync(secretKey) && 'this build trusts no test key' }, () => {
  let standin;
  let desktop;
  let app;
  let service;
  let installed;
  let release;

  before(async () => {
    standin = await startBackend();
    desktop = await startDesktop({ backend: standin });
    // The application runs from a copy, which the update replaces.
    installed = join(desktop.home, 'opt', 'kavlor-desktop');
    mkdirSync(join(desktop.home, 'opt'));
    copyFileSync(appBinary, installed);
    execFileSync('chmod', ['755', installed]);
    release = makeRelease(join(desktop.home, 'release'), '0.2.0');
    service = await startReleaseService(release, '0.2.0');
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    await service?.close();
    await standin?.close();
  });

  it('refuses a tampered release and keeps the running executable', async () => {
    const before = sha256(installed);
    const genuine = service.state.body;
    service.state.body = Buffer.concat([genuine.subarray(0, genuine.length - 2), Buffer.from('!\n')]);
    app = await startApp({ desktop, binary: installed });
    const { driver } = app;
    await firstSignIn(driver, standin.accounts[0], { remember: true });
    await visible(driver, By.xpath('//*[normalize-space()="Kavlor 0.2.0"]'));
    await (await visible(driver, button('Download & Install'))).click();
    // Back to the offer once the signature check fails; nothing was installed.
    await waitFor(() => service.state.requests.includes('/download/kavlor-desktop'), { what: 'the download' });
    await visible(driver, button('Download & Install'));
    assert.equal(sha256(installed), before);
    assert.equal((await driver.findElements(button('Restart Now'))).length, 0);
    service.state.body = genuine;
    await app.stop();
    app = null;
  });

  it('refuses a genuine older build offered as the newer version', async () => {
    const before = sha256(installed);
    const older = makeRelease(join(desktop.home, 'older'), '0.1.5');
    Object.assign(service.state, { body: older.body, signature: older.signature });
    app = await startApp({ desktop, binary: installed });
    const { driver } = app;
    await visible(driver, By.xpath('//*[normalize-space()="Kavlor 0.2.0"]'));
    await (await visible(driver, button('Download & Install'))).click();
    const alert = await visible(driver, notInstalled);
    assert.match(await alert.getText(), /signed as version 0\.1\.5, not 0\.2\.0/);
    assert.equal(sha256(installed), before);
    assert.equal((await driver.findElements(complete)).length, 0);
    Object.assign(service.state, { body: release.body, signature: release.signature });
    await app.stop();
    app = null;
  });

  it('says in words that an update into a folder it cannot write was not installed', async (t) => {
    const folder = join(desktop.home, 'opt');
    const before = sha256(installed);
    const unlock = lockFolder(folder);
    if (!unlock) return t.skip('this system cannot make a folder unwritable');
    try {
      app = await startApp({ desktop, binary: installed });
      const { driver } = app;
      await (await visible(driver, button('Download & Install'))).click();
      const alert = await visible(driver, notInstalled);
      assert.match(await alert.getText(), /cannot write to the folder .*\/opt/);
      assert.equal((await driver.findElements(complete)).length, 0);
      assert.equal((await driver.findElements(button('Restart Now'))).length, 0);
      await visible(driver, button('Download & Install'));
      assert.equal(sha256(installed), before);
    } finally {
      unlock();
    }
    await app.stop();
    app = null;
  });

  it('downloads, verifies and installs a newer release, then restarts into it', async () => {
    app = await startApp({ desktop, binary: installed });
    const { driver } = app;
    await visible(driver, button('Log out'));
    await visible(driver, By.xpath('//*[normalize-space()="Update available"]'));
    await (await visible(driver, button('Download & Install'))).click();
    await visible(driver, By.xpath('//*[normalize-space()="Update ready"]'));
    assert.equal(sha256(installed), sha256(join(desktop.home, 'release', 'kavlor-desktop')));
    await app.screenshot('update-ready');
    // The process replaces itself, so the click may get no answer.
    await (await visible(driver, button('Restart Now'))).click().catch(() => undefined);
    const marker = join(desktop.home, 'restarted-into');
    await waitFor(() => existsSync(marker), { what: 'the restarted executable' });
    assert.match(readFileSync(marker, 'utf8'), /^0\.2\.0 .*--automation/);
    app = null; // its WebDriver session ended with the old process; the desktop's stop ends the driver
  });
});
