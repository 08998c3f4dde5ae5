// What the Sync screen and the status strip tell of backups, in the real
// window: a run stays in view (progress and "Cancel") when the Sync tab is left
// and shown again; a cancelled, failed or killed run is said not to have
// finished, beside the last complete backup, until the next complete run.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import {
  appPid,
  button,
  heading,
  pressSyncNow,
  startSession,
  stopSession,
  syncNow,
  syncNowEnabled,
  visible,
} from './backup-support.mjs';
import { startApp } from './lib/app.mjs';
import { waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

const WAIT = 30000;
const NOT_FINISHED = /The last backup, started .+, did not finish/;

describe('backup status in the window', () => {
  let standin;
  const session = {};
  before(async () => {
    standin = await startBackend({ size: 'small' });
    await startSession(session, standin, standin.accounts[0]);
  });
  after(async () => {
    await stopSession(session);
    await standin?.close();
  });

  const driver = () => session.app.driver;
  const stripText = () => driver().findElement(By.css('[role="status"]')).getText();
  const cardText = () => driver().findElement(By.xpath('//section[.//h1[normalize-space()="Sync"]]')).getText();
  const startedAt = () =>
    JSON.parse(readFileSync(join(session.folder, 'hospitals_summary.json'), 'utf8')).backup_metadata.downloaded_at;
  /** Object storage slow enough for a run to be seen at work. */
  const pace = () => standin.faults.set('storage:*', { delayMs: 300 });
  /** Takes the photo files of the backup away, so that the next run downloads them again. */
  const removePhotos = () => {
    const index = JSON.parse(readFileSync(join(session.folder, 'case_index.json'), 'utf8'));
    for (const { folder } of Object.values(index)) {
      rmSync(join(session.folder, folder, 'photos'), { recursive: true, force: true });
    }
  };
  /** A run under way has written its summary and is downloading media. */
  const inMediaPhase = async (before) => {
    await waitFor(() => startedAt() !== before, { timeout: WAIT, what: 'the run to write its summary' });
    await visible(driver(), By.xpath('//*[normalize-space()="Downloading media…"]'));
  };

  async function assertFinished() {
    await syncNowEnabled(driver());
    assert.doesNotMatch(await cardText(), NOT_FINISHED);
    assert.match(await stripText(), /^Last synced: /);
    assert.doesNotMatch(await stripText(), NOT_FINISHED);
  }

  async function assertNotFinished() {
    await waitFor(async () => NOT_FINISHED.test(await cardText()), { timeout: WAIT, what: 'the card to say so' });
    // The time of the last complete backup is still shown, on the card and on the strip.
    assert.match(await cardText(), /Last synced: (?!Never)/);
    assert.match(await stripText(), /^Last synced: .+ · The last backup, started .+, did not finish$/);
  }

  /** With the backend working again, the next run completes and nothing is said of an unfinished one. */
  async function nextRunFinishes() {
    standin.faults.clear();
    assert.equal(await syncNow(session.app, standin), null);
    await assertFinished();
  }

  it('keeps a run in view when the Sync tab is left and shown again, and says after "Cancel" that it did not finish', async () => {
    await assertFinished();
    removePhotos();
    pace();
    const before = startedAt();
    await pressSyncNow(session.app, standin);
    await inMediaPhase(before);

    await driver().findElement(button('Cases')).click();
    await visible(driver(), By.xpath('//h1[starts-with(normalize-space(), "Cases")]'));
    await driver().findElement(button('Sync')).click();
    await visible(driver(), heading('Sync'));
    await visible(driver(), By.css('[role="progressbar"]'));
    assert.equal(await (await driver().findElement(button('Sync now'))).isEnabled(), false);
    const count = await driver().findElement(By.xpath('//*[contains(text(), " files")]')).getText();
    assert.match(count, /^\d+ \/ \d+ files$/);

    await (await visible(driver(), button('Cancel'))).click();
    await waitFor(async () => (await driver().findElements(button('Cancel'))).length === 0, {
      timeout: WAIT,
      what: 'the run to stop',
    });
    await syncNowEnabled(driver());
    await assertNotFinished();
    await nextRunFinishes();
  });

  it('says that a failed run did not finish, beside its failure, until the next complete run', async () => {
    removePhotos();
    standin.faults.set('storage:*', { status: 403 });
    const failure = await syncNow(session.app, standin);
    assert.match(failure ?? '', /download failed with HTTP 403/);
    await assertNotFinished();
    await nextRunFinishes();
  });

  it('says at the next start that a run cut short by a kill did not finish', async () => {
    removePhotos();
    pace();
    const before = startedAt();
    await pressSyncNow(session.app, standin);
    await inMediaPhase(before);
    const pid = appPid(session.desktop.home);
    assert.ok(pid, 'the application runs');
    process.kill(pid, 'SIGKILL');
    await session.app.stop();
    standin.faults.clear();
    assert.ok(readdirSync(session.folder).includes('hospitals_summary.json'));

    // The kept sign-in shows the Sync screen; the last complete backup is recent, so no run starts.
    session.app = await startApp({ desktop: session.desktop });
    await visible(driver(), heading('Sync'));
    await assertNotFinished();
    await nextRunFinishes();
  });
});
