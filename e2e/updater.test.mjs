// Signed updates in the real window: a release on a loopback release service
// is offered, downloaded with progress, verified, installed over the running
// executable and restarted into; a tampered release is never installed.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { appBinary, buildDir } from './lib/paths.mjs';
import { startBackend } from './lib/standin.mjs';
import { button, firstSignIn, visible } from './lib/flows.mjs';

const releasePort = 54323;
const manifestPath = '/kavlor/kavlor-desktop/releases/latest/download/latest.json';
const secretKey = join(buildDir, 'test-keys', 'update.sec');
const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

/** A "new build" that only reports its version and arguments where the test can read them. */
function makeRelease(dir, version) {
  mkdirSync(dir, { recursive: true });
  const artefact = join(dir, 'kavlor-desktop');
  writeFileSync(artefact, `#!/bin/sh\nprintf '%s %s' '${version}' "$*" > "$HOME/restarted-into"\n`, { mode: 0o755 });
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', artefact, '-t', `kavlor ${version}`], { stdio: 'ignore' });
  return { artefact, signature: readFileSync(`${artefact}.minisig`, 'utf8') };
}

/** Serves latest.json and the artefact; `body` may be swapped to serve tampered bytes. */
function startReleaseService(release, version) {
  const state = { body: readFileSync(release.artefact), requests: [] };
  const server = createServer((req, res) => {
    state.requests.push(req.url);
    if (req.url === manifestPath) {
      res.setHeader('Content-Type', 'application/json');
      res.end(
        JSON.stringify({
          version,
          notes: 'Faster backups.',
          pub_date: '2026-12-01T00:00:00Z',
          platforms: {
            'linux-x86_64': {
              url: `http://127.0.0.1:${releasePort}/download/kavlor-desktop`,
              signature: Buffer.from(release.signature).toString('base64'),
            },
          },
        }),
      );
    } else if (req.url === '/download/kavlor-desktop') {
      res.setHeader('Content-Length', state.body.length);
      res.end(state.body);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  return new Promise((resolve) =>
    server.listen(releasePort, '127.0.0.1', () => resolve({ state, close: () => new Promise((r) => server.close(r)) })),
  );
}

describe('signed updates in the window', { skip: !existsSync(secretKey) && 'this build trusts no test key' }, () => {
  let standin;
  let desktop;
  let app;
  let service;
  let installed;

  before(async () => {
    standin = await startBackend();
    desktop = await startDesktop({ backend: standin });
    // The application runs from a copy, which the update replaces.
    installed = join(desktop.home, 'opt', 'kavlor-desktop');
    mkdirSync(join(desktop.home, 'opt'));
    copyFileSync(appBinary, installed);
    execFileSync('chmod', ['755', installed]);
    service = await startReleaseService(makeRelease(join(desktop.home, 'release'), '0.2.0'), '0.2.0');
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
