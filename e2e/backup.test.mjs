// The backup in the real window against the stand-in: "Sync now" backs up the
// demo account with its media decrypted, its sign calls on kept-alive connections.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { By } from 'selenium-webdriver';
import {
  PHASE_LABELS,
  assertPrivate,
  assertWhole,
  button,
  firstSignIn,
  heading,
  plainName,
  revenueReads,
  runEnded,
  syncNowEnabled,
  visible,
} from './backup-support.mjs';
import { startApp } from './lib/app.mjs';
import { startDesktop } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

describe('backup in the window', () => {
  let standin;
  let desktop;
  let app;
  before(async () => {
    standin = await startBackend({ size: 'demo' });
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    await standin?.close();
  });

  it('"Sync now" backs up the demo account with its media decrypted', async () => {
    const [account] = standin.accounts;
    desktop = await startDesktop({ backend: standin });
    app = await startApp({ desktop });
    const { driver } = app;
    await firstSignIn(driver, account);
    await visible(driver, heading('Sync'));
    // Confirming the folder lets the automatic rule start the first run.
    await runEnded(app, standin, 0);

    const folder = join(desktop.appLocalData, 'backup');
    for (const entry of readdirSync(folder)) rmSync(join(folder, entry), { recursive: true });
    await driver.executeScript(`
      window.__phases = [];
      new MutationObserver(() => {
        const text = document.body.innerText;
        for (const label of [...${JSON.stringify(PHASE_LABELS)}, ...(text.match(/\\d+ \\/ \\d+ files/g) ?? [])]) {
          if (text.includes(label) && !window.__phases.includes(label)) window.__phases.push(label);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    const runsBefore = revenueReads(standin);
    const logFrom = standin.log.length;
    const opened = standin.connectionsOpened();
    await driver.findElement(button('Sync now')).click();
    await runEnded(app, standin, runsBefore);
    // Sign calls ride on kept-alive connections, not on one new connection each.
    const signCalls = standin.log.slice(logFrom).filter((e) => e.route.startsWith('functions:r2-')).length;
    const backendConnections = standin.connectionsOpened().backend - opened.backend;
    assert.equal(signCalls, standin.media.filter((m) => m.userId === account.userId).length);
    assert.ok(4 * backendConnections <= signCalls, `${backendConnections} backend connections for ${signCalls} sign calls`);
    const phases = (await driver.executeScript('return window.__phases')).filter((p) => PHASE_LABELS.includes(p));
    const counts = (await driver.executeScript('return window.__phases')).filter((p) => !PHASE_LABELS.includes(p));
    // Phases appear in their order; a short one ("Done" in particular, between the last report and
    // the end of the run) may pass within one frame.
    assert.deepEqual(phases, PHASE_LABELS.filter((p) => phases.includes(p)), `phases seen: ${phases}`);
    assert.ok(phases.includes('Downloading media…') && phases.includes('Fetching revenue summary'), `phases seen: ${phases}`);
    const caseIds = new Set(standin.tables.cases.filter((c) => c.surgeon_id === account.userId).map((c) => c.id));
    const total = ['case_photos', 'case_videos'].reduce((n, t) => n + standin.tables[t].filter((r) => caseIds.has(r.case_id)).length, 0);
    assert.ok(counts.includes(`${total} / ${total} files`), `counts seen: ${counts.slice(-3)}`);
    assert.equal((await driver.findElements(By.css('[role="alert"]'))).length, 0);

    const userId = account.userId;
    const index = JSON.parse(readFileSync(join(folder, 'case_index.json'), 'utf8'));
    const cases = standin.tables.cases.filter((c) => c.surgeon_id === userId);
    assert.equal(Object.keys(index).length, cases.length);
    const written = new Map();
    for (const c of cases) {
      const record = JSON.parse(readFileSync(join(folder, index[c.id].folder, 'case_data.json'), 'utf8'));
      const patient = standin.tables.patients.find((p) => p.id === c.patient_id);
      const stored = String(patient.full_name);
      const name = stored.includes(':') ? plainName(stored, c.patient_id, userId, standin.dataKeys.get(userId)) : stored;
      assert.equal(record.patient_name, name);
      for (const [list, sub] of [
        [record.photos, 'photos'],
        [record.videos, 'videos'],
      ]) {
        for (const entry of list) {
          const bytes = readFileSync(join(folder, index[c.id].folder, sub, entry.filename));
          written.set(entry.file_id, createHash('sha256').update(bytes).digest('hex'));
        }
      }
    }
    const media = standin.media.filter((m) => m.userId === userId);
    assert.ok(media.some((m) => m.encrypted));
    for (const m of media) assert.equal(written.get(m.rowId), m.sha256, `${m.table} ${m.rowId}`);
    assertWhole(folder);

    // Patient data and the session are their user's alone.
    assertPrivate(folder);
    const id = basename(desktop.appLocalData);
    const own = [desktop.appLocalData, join(desktop.dirs.config, id), join(desktop.dirs.cache, id)];
    for (const path of [...own, join(own[0], 'webview'), join(own[2], 'webview')]) {
      assert.equal((statSync(path).mode & 0o7777).toString(8), '700', path);
    }
    for (const name of ['kavlor.db', 'device_id.txt']) {
      assert.equal((statSync(join(own[0], name)).mode & 0o7777).toString(8), '600', name);
    }
  });

  it('shows a malformed answer as a short single-line error, not the answer', async () => {
    const { driver } = app;
    // Half of a page of cases (patient names, notes, fees), cut off.
    standin.faults.set('rest:cases', { malformedJson: true, times: 1 });
    await syncNowEnabled(driver);
    await driver.findElement(button('Sync now')).click();
    await visible(driver, By.css('[role="alert"]'));
    const shown = await driver.executeScript('return document.querySelector(\'[role="alert"]\').textContent');
    assert.match(shown, /^cases fetch: \[\{"/);
    assert.doesNotMatch(shown, /[\r\n]/);
    assert.ok([...shown].length <= 300, `${shown.length} characters shown`);
    await syncNowEnabled(driver);
  });
});
