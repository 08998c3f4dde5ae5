// A host file command that never answers: the window's file command blocks in
// the kernel's open (a preloaded openat() waits on a FIFO, as on a disk that
// stopped answering), and Cancel and sign-out still take effect at once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { WAIT, button, pressSyncNow, revenueReads, startSession, stopSession, syncNowEnabled, visible } from './backup-support.mjs';
import { waitFor } from './lib/desktop.mjs';
import { hangLibrary } from './lib/paths.mjs';
import { startBackend } from './lib/standin.mjs';

describe('a backup whose host file command never answers', () => {
  let standin;
  const session_ = {};
  const hang = mkdtempSync(join(tmpdir(), 'kavlor-hang-'));
  const nameFile = join(hang, 'name');
  const release = join(hang, 'release');

  /** Lets a blocked call go on (when one waits), and blocks nothing more. */
  const letGo = () => {
    rmSync(nameFile, { force: true });
    try {
      closeSync(openSync(release, constants.O_WRONLY | constants.O_NONBLOCK));
    } catch {
      // No call waits.
    }
  };

  /** The next open of the first case's folder blocks; resolves once a call is blocked there. */
  const blockCaseFolder = async () => {
    const index = JSON.parse(readFileSync(join(session_.folder, 'case_index.json'), 'utf8'));
    writeFileSync(nameFile, Object.values(index)[0].folder);
    const runs = await pressSyncNow(session_.app, standin);
    await waitFor(() => !existsSync(nameFile), { timeout: WAIT, what: 'a file command to block' });
    return runs;
  };

  before(async () => {
    standin = await startBackend({ size: 'small' });
    execFileSync('mkfifo', [release]);
    await startSession(session_, standin, standin.accounts[0], () => {
      session_.desktop.env.LD_PRELOAD = hangLibrary;
      session_.desktop.env.KAVLOR_E2E_HANG_DIR = hang;
    });
  });
  after(async () => {
    letGo();
    await stopSession(session_);
    await standin?.close();
    rmSync(hang, { recursive: true, force: true });
  });

  it('ends the run on Cancel while the command hangs', async () => {
    const { app } = session_;
    const runs = await blockCaseFolder();
    await (await visible(app.driver, button('Cancel'))).click();
    // The screen leaves "Syncing…" while the command still hangs.
    await syncNowEnabled(app.driver);
    assert.ok(!existsSync(nameFile));
    assert.equal(revenueReads(standin), runs);
    letGo();
  });

  it('signs out while the command hangs', async () => {
    const { app } = session_;
    await syncNowEnabled(app.driver);
    await blockCaseFolder();
    await (await visible(app.driver, button('Log out'))).click();
    await visible(app.driver, By.css('input[placeholder="Email"]'));
    letGo();
  });
});
