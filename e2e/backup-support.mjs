// Shared by the backup's end-to-end tests: a signed-in window, sign-in,
// waiting for runs, and looking at the backup folder on disk.
import assert from 'node:assert/strict';
import { createDecipheriv, createHash } from 'node:crypto';
import { lstatSync, readdirSync, readFileSync, readlinkSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { appBinary } from './lib/paths.mjs';
import { startDesktop, waitFor } from './lib/desktop.mjs';

export const WAIT = 30000;
/** A run's lock file in the backup folder (left behind by a run that was killed or lost its drive). */
export const LOCK_FILE = '.kavlor-backup.lock';
export const button = (label) => By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`);
export const heading = (text) => By.xpath(`//*[self::h1 or self::h2][normalize-space()=${JSON.stringify(text)}]`);

export async function visible(driver, locator) {
  const element = await driver.wait(until.elementLocated(locator), WAIT);
  await driver.wait(until.elementIsVisible(element), WAIT);
  return element;
}

/** Waits until nothing matches `locator` (elements found afresh each time: screens re-render). */
function gone(driver, locator) {
  return waitFor(async () => (await driver.findElements(locator)).length === 0, { timeout: WAIT, what: 'an element to go' });
}

/** Signs in (session kept), names the computer and confirms the offered backup folder. */
export async function firstSignIn(driver, account) {
  await (await visible(driver, By.css('input[placeholder="Email"]'))).sendKeys(account.email);
  await driver.findElement(By.css('input[placeholder="Password"]')).sendKeys(account.password);
  await driver.findElement(By.xpath('//label[contains(., "Remember password")]/input')).click();
  await driver.findElement(button('Sign In')).click();
  await visible(driver, heading('Name this device'));
  await waitFor(async () => (await driver.findElement(By.css('[role="dialog"] input')).getAttribute('value')) !== '', {
    timeout: WAIT,
    what: 'the suggested device name',
  });
  await driver.findElement(button('Register device')).click();
  await gone(driver, heading('Name this device'));
  await (await visible(driver, button('Get Started'))).click();
  await gone(driver, heading('Choose your backup folder'));
}

/** Resolves once a run has ended: its revenue summary was asked for and "Sync now" can be pressed again. */
export async function runEnded(app, standin, requestsBefore) {
  await waitFor(() => standin.log.filter((e) => e.route === 'rpc:get_revenue_summary_metrics').length > requestsBefore, {
    timeout: 120000,
    what: 'the run to reach its revenue summary',
  });
  await syncNowEnabled(app.driver);
}

/** "Sync now" can be pressed (found afresh each time: the screen re-renders). */
export function syncNowEnabled(driver) {
  return waitFor(async () => (await driver.findElement(button('Sync now'))).isEnabled(), { timeout: WAIT, what: '"Sync now"' });
}

export const revenueReads = (standin) => standin.log.filter((e) => e.route === 'rpc:get_revenue_summary_metrics').length;
export const hospitalReads = (standin) => standin.log.filter((e) => e.route === 'rest:hospitals').length;

/**
 * Starts the window into `session` (so that a failed start is still stopped by
 * `stopSession`), signs in, and waits for the first run. `session.folder` is
 * the backup folder; `prepare(folder)` runs before the window starts and may
 * answer what `stopSession` undoes before the desktop stops.
 */
export async function startSession(session, standin, account, prepare = () => undefined) {
  session.desktop = await startDesktop({ backend: standin });
  session.folder = join(session.desktop.appLocalData, 'backup');
  session.undo = prepare(session.folder);
  session.app = await startApp({ desktop: session.desktop });
  await firstSignIn(session.app.driver, account);
  await runEnded(session.app, standin, 0);
}

export async function stopSession(session) {
  await session.app?.stop();
  session.undo?.();
  await session.desktop?.stop();
}

/** Presses "Sync now" once it can be pressed; answers the revenue reads before the run. */
export async function pressSyncNow(app, standin) {
  const runs = revenueReads(standin);
  await syncNowEnabled(app.driver);
  await app.driver.findElement(button('Sync now')).click();
  return runs;
}

/** Waits for the run after `runs` revenue reads to end; answers the failure the screen shows, or null when it completed. */
export async function runOutcome(app, standin, runs) {
  let shown = null;
  await waitFor(
    async () => {
      const alerts = await app.driver.findElements(By.css('[role="alert"]'));
      shown = alerts.length ? await alerts[0].getText() : null;
      return shown !== null || revenueReads(standin) > runs;
    },
    { timeout: 120000, what: 'the run to end' },
  );
  return shown;
}

/** "Sync now" once; answers the failure the screen shows, or null when the run completed. */
export async function syncNow(app, standin) {
  const shown = await runOutcome(app, standin, await pressSyncNow(app, standin));
  await syncNowEnabled(app.driver);
  return shown;
}

/** Every file below `folder`, relative path -> SHA-256. */
export function treeOf(folder) {
  const files = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.set(relative(folder, full), createHash('sha256').update(readFileSync(full)).digest('hex'));
    }
  };
  walk(folder);
  return files;
}

/**
 * The tree with the run times taken out of the JSON files, and without the
 * case `ignoredCaseId` (its folder and its index member).
 */
export function comparable(folder, ignoredCaseId) {
  const tree = treeOf(folder);
  // The lock file names the run that holds the folder, as the run times do.
  tree.delete(LOCK_FILE);
  // Files set aside because no record named them are kept, but are no part of the backup.
  for (const path of tree.keys()) if (path.split('/').includes('.kept')) tree.delete(path);
  for (const path of tree.keys()) {
    if (path.endsWith('.json')) {
      tree.set(path, readFileSync(join(folder, path), 'utf8').replace(/"downloaded_at": "[^"]*"/g, '"downloaded_at": "-"'));
    }
  }
  const index = JSON.parse(tree.get('case_index.json') ?? '{}');
  const gone = ignoredCaseId === undefined ? undefined : index[ignoredCaseId];
  if (gone) {
    for (const path of tree.keys()) if (path.startsWith(`${gone.folder}/`)) tree.delete(path);
    delete index[ignoredCaseId];
    tree.set('case_index.json', JSON.stringify(index, null, 2));
  }
  return tree;
}

/** `root` and everything below it are their user's alone: folders 0700, files 0600. */
export function assertPrivate(root) {
  const walk = (path) => {
    const st = lstatSync(path);
    if (st.isSymbolicLink()) return;
    assert.equal((st.mode & 0o7777).toString(8), st.isDirectory() ? '700' : '600', path);
    if (st.isDirectory()) for (const name of readdirSync(path)) walk(join(path, name));
  };
  walk(root);
}

/**
 * Every JSON file parses; every file a record names is there with the size
 * and hash its record gives; no case is in two folders.
 */
export function assertWhole(folder) {
  const tree = treeOf(folder);
  const holders = new Map();
  for (const path of tree.keys()) {
    // Temporary files of writes a killed process left behind are not part of the backup.
    if (!path.endsWith('.json') || path.split('/').pop().startsWith('.')) continue;
    const record = JSON.parse(readFileSync(join(folder, path), 'utf8'));
    if (!path.endsWith('/case_data.json')) continue;
    const caseFolder = path.slice(0, -'/case_data.json'.length);
    assert.equal(holders.get(record.case_id), undefined, `case ${record.case_id} is also in ${caseFolder}`);
    holders.set(record.case_id, caseFolder);
    for (const [list, sub] of [
      [record.photos, 'photos'],
      [record.videos, 'videos'],
    ]) {
      for (const entry of list) {
        if (entry.skipped) continue;
        const file = `${caseFolder}/${sub}/${entry.filename}`;
        assert.ok(tree.has(file), `${file} is missing`);
        assert.equal(tree.get(file), entry.file_hash, file);
        assert.equal(statSync(join(folder, file)).size, entry.file_size, file);
      }
    }
  }
}

/** Pid of the application started under WebDriver in the desktop session whose home is `home`. */
export function appPid(home) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== appBinary) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) return Number(pid);
    } catch {
      // gone, or not ours
    }
  }
  return null;
}

export function plainName(stored, patientId, userId, dataKey) {
  const [iv, sealed] = stored.split(':').map((p) => Buffer.from(p, 'base64'));
  const decipher = createDecipheriv('aes-256-gcm', dataKey, iv);
  decipher.setAAD(Buffer.from(`patients:full_name:${patientId}:${userId}`));
  decipher.setAuthTag(sealed.subarray(-16));
  return Buffer.concat([decipher.update(sealed.subarray(0, -16)), decipher.final()]).toString('utf8');
}

export const PHASE_LABELS = ['Fetching hospital data…', 'Fetching cases…', 'Downloading media…', 'Fetching revenue summary', 'Done'];
