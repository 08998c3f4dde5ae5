// The case screens in the real window against a backup made from the stand-in:
// the gallery, a photo and a video, a tag and a field correction written to the
// backend, a correction kept through an unreachable backend, and the background
// re-sync that "← Back" starts.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';
import { WAIT, button, firstSignIn, gone, visible } from './lib/flows.mjs';

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));

describe('case screens in the window', () => {
  let standin;
  let app;
  let driver;
  let backupFolder;
  let chosen;

  const runsStarted = () => standin.log.forRoute('rpc:get_revenue_summary_metrics').length;
  const stripText = () => driver.findElement(By.css('[role="status"]')).getText();
  const caseFile = (caseId) => {
    const { folder } = readJson(join(backupFolder, 'case_index.json'))[caseId];
    return readJson(join(backupFolder, folder, 'case_data.json'));
  };

  before(async () => {
    standin = await startBackend();
    app = await startApp({ backend: { url: standin.url, anonKey: standin.anonKey } });
    driver = app.driver;
    backupFolder = join(app.appLocalData, 'backup');
    await firstSignIn(driver, standin.accounts[0]);
    // The Sync screen backs up the new folder by itself.
    await waitFor(() => existsSync(join(backupFolder, 'revenue_summary.json')), { timeout: 60000, what: 'the first backup' });
    await driver.wait(async () => (await stripText()).startsWith('Last synced:'), WAIT, 'the first backup to end');

    // A case with a photo file and a video file on disk.
    const index = readJson(join(backupFolder, 'case_index.json'));
    for (const [caseId, { folder }] of Object.entries(index)) {
      const record = readJson(join(backupFolder, folder, 'case_data.json'));
      const photo = record.photos.findIndex((e) => !e.skipped);
      const video = record.videos.findIndex((e) => !e.skipped);
      if (photo >= 0 && video >= 0) {
        chosen = { caseId, record, photo, video: record.photos.length + video };
        break;
      }
    }
    assert.ok(chosen, 'the demo data has a case with a photo and a video');
  });

  after(async () => {
    try {
      await app?.stop();
    } finally {
      await standin?.close();
    }
  });

  it('lists every case of the backup in the gallery', async () => {
    await driver.findElement(button('Cases')).click();
    const owned = standin.tables.cases.filter((c) => c.surgeon_id === standin.accounts[0].userId);
    const title = await visible(driver, By.xpath(`//h1[normalize-space()="Cases (${owned.length})"]`));
    assert.ok(title);
    const ids = await driver.executeScript(
      'return [...document.querySelectorAll("[data-testid=case-card]")].map((c) => c.dataset.caseId)',
    );
    assert.deepEqual([...ids].sort(), owned.map((c) => c.id).sort());
  });

  it('shows a photo, and plays and seeks a video', async () => {
    await driver.findElement(By.css(`[data-case-id="${chosen.caseId}"]`)).click();
    await visible(driver, button('← Back'));
    await driver.findElement(By.css(`button[aria-label$=" ${chosen.photo + 1}"]`)).click();
    await driver.wait(
      () =>
        driver.executeScript(
          `const img = document.querySelectorAll('[data-testid=carousel-row] > div')[${chosen.photo}].querySelector('img');
           return img.complete && img.naturalWidth > 0;`,
        ),
      WAIT,
      'the photo to load',
    );

    await driver.findElement(By.css(`button[aria-label$=" ${chosen.video + 1}"]`)).click();
    const played = await app.page(
      `async (slide) => {
        const video = document.querySelectorAll('[data-testid=carousel-row] > div')[slide].querySelector('video');
        video.muted = true;
        await video.play();
        await new Promise((resolve) => { const tick = () => (video.currentTime > 0 ? resolve() : setTimeout(tick, 50)); tick(); });
        video.pause();
        const target = Math.min(1, video.duration / 2);
        const seeked = new Promise((resolve) => video.addEventListener('seeked', resolve, { once: true }));
        video.currentTime = target;
        await seeked;
        return { error: video.error && video.error.code, target, at: video.currentTime };
      }`,
      chosen.video,
    );
    assert.equal(played.thrown, undefined, played.thrown);
    assert.equal(played.error, null);
    assert.ok(Math.abs(played.at - played.target) < 0.5, `seeked to ${played.at} for ${played.target}`);
  });

  it('writes a tag and a field correction to the backend, one update each', async () => {
    standin.log.clear();
    await driver.findElement(By.css(`button[aria-label$=" ${chosen.photo + 1}"]`)).click();
    const photoId = chosen.record.photos[chosen.photo].file_id;
    await driver.findElement(By.css('input[aria-label="Add a tag"]')).sendKeys('  E2E Check ,', Key.ENTER);
    await waitFor(() => standin.tables.case_photos.find((p) => p.id === photoId)?.tags?.includes('e2e check'), {
      timeout: WAIT,
      what: 'the tag on the backend',
    });

    const age = (chosen.record.age_at_surgery ?? 30) + 7;
    await driver.findElement(By.css('[data-field="age_at_surgery"]')).click();
    const input = await visible(driver, By.css('input[aria-label="Age at surgery"]'));
    const shown = await input.getAttribute('value');
    await input.sendKeys(Key.END, ...Array(shown.length).fill(Key.BACK_SPACE), String(age), Key.ENTER);
    // Leaving after Enter commits nothing more.
    await driver.findElement(By.css('[data-field="notes"]')).click();
    await driver.findElement(By.css('textarea[aria-label="Notes"]')).sendKeys(Key.ESCAPE);
    await waitFor(() => standin.tables.cases.find((c) => c.id === chosen.caseId)?.age_at_surgery === age, {
      timeout: WAIT,
      what: 'the corrected age on the backend',
    });
    await visible(driver, By.xpath(`//*[@data-field="age_at_surgery"][contains(., "${age} yrs")]`));
    assert.equal(standin.log.forRoute('rest:cases', 'PATCH').length, 1);
    assert.equal(standin.log.forRoute('rest:case_photos', 'PATCH').length, 1);
    chosen.age = age;
  });

  it('keeps a correction whose save finds the backend unreachable, and saves it on Enter once it answers', async () => {
    standin.faults.set('rest:cases', { offline: true });
    const age = chosen.age + 1;
    const ageInput = () => driver.findElement(By.css('input[aria-label="Age at surgery"]'));
    await driver.findElement(By.css('[data-field="age_at_surgery"]')).click();
    const input = await visible(driver, By.css('input[aria-label="Age at surgery"]'));
    const shown = await input.getAttribute('value');
    await input.sendKeys(Key.END, ...Array(shown.length).fill(Key.BACK_SPACE), String(age), Key.ENTER);
    // The error under the field, and the control open again with what was typed.
    const error = await visible(driver, By.xpath('//tr[th[normalize-space()="Age at surgery"]]//*[@role="alert"]'));
    assert.notEqual(await error.getText(), '');
    await waitFor(async () => (await ageInput().getAttribute('value')) === String(age), {
      timeout: WAIT,
      what: 'the typed text in the control again',
    });
    assert.equal(standin.tables.cases.find((c) => c.id === chosen.caseId)?.age_at_surgery, chosen.age);

    standin.faults.clear();
    await ageInput().sendKeys(Key.ENTER);
    await waitFor(() => standin.tables.cases.find((c) => c.id === chosen.caseId)?.age_at_surgery === age, {
      timeout: WAIT,
      what: 'the kept correction on the backend',
    });
    await visible(driver, By.xpath(`//*[@data-field="age_at_surgery"][contains(., "${age} yrs")]`));
    chosen.age = age;
  });

  it('"← Back" starts exactly one background re-sync, which backs up the corrections', async () => {
    const before = runsStarted();
    await driver.findElement(button('← Back')).click();
    await visible(driver, By.xpath('//h1[starts-with(normalize-space(), "Cases")]'));
    await waitFor(() => runsStarted() > before, { timeout: WAIT, what: 'the background run to start' });
    await driver.wait(async () => !(await stripText()).includes('Syncing…'), 60000, 'the background run to end');
    assert.equal(runsStarted() - before, 1);

    const record = caseFile(chosen.caseId);
    assert.equal(record.age_at_surgery, chosen.age);
    const photoId = chosen.record.photos[chosen.photo].file_id;
    assert.ok(record.photos.find((p) => p.file_id === photoId).tags.includes('e2e check'));

    // The gallery read the folder again: the case opens with the corrected value.
    const card = await visible(driver, By.css(`[data-case-id="${chosen.caseId}"]`));
    await driver.wait(async () => !(await card.getText()).includes('Syncing…'), WAIT);
    await card.click();
    await visible(driver, By.xpath(`//*[@data-field="age_at_surgery"][contains(., "${chosen.age} yrs")]`));
    assert.equal(runsStarted() - before, 1);
  });
});
