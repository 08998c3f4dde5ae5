// The README's screenshots, taken from the real window against the stand-in's
// demo data: sign-in, Sync with its progress, the gallery, a case with its
// fields, revenue in both themes, and Sync after a cancelled backup. Usage
// (under Xvfb, as scripts/screenshots runs it):
//   node e2e/screenshots.mjs <folder>
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, windowPng } from './lib/app.mjs';
import { waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';
import { WAIT, button, finishFirstRun, heading, visible } from './lib/flows.mjs';

const folder = resolve(process.argv[2] ?? 'docs/screenshots');
const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));

const standin = await startBackend({ size: 'demo' });
const app = await startApp({ backend: { url: standin.url, anonKey: standin.anonKey } });
const { driver } = app;

/** Saves the window as <name>.png, 960 px wide with a 128-colour palette, which keeps the files small. */
async function shoot(name) {
  // Lets the last frame settle (pictures decoded, transitions ended) before it is taken.
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => setTimeout(done, 400));');
  const full = join(tmpdir(), `kavlor-${name}.png`);
  writeFileSync(full, await windowPng(driver));
  const scale = 'scale=960:-1:flags=lanczos,split[a][b];[a]palettegen=max_colors=128[p];[b][p]paletteuse=dither=none';
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', full, '-vf', scale, join(folder, `${name}.png`)]);
  rmSync(full);
  console.log(`${name}.png`);
}

const picturesShown = () =>
  driver.wait(
    () => driver.executeScript('return Array.from(document.images).every((img) => img.complete)'),
    WAIT,
    'the pictures to load',
  );

try {
  mkdirSync(folder, { recursive: true });
  await driver.manage().window().setRect({ width: 1280, height: 860 });
  const [account] = standin.accounts;

  await (await visible(driver, By.css('input[type="email"]'))).sendKeys(account.email);
  await driver.findElement(By.css('input[type="password"]')).sendKeys(account.password);
  await shoot('sign-in');

  // Slow media downloads keep the run in view while it shows its progress.
  standin.faults.set('storage:*', { delayMs: 1500 });
  await driver.findElement(button('Sign In')).click();
  await finishFirstRun(driver);
  await visible(driver, By.xpath('//*[normalize-space()="Downloading media…"]'), 60000);
  await driver.wait(
    () => driver.executeScript('return Number(document.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow")) > 0'),
    60000,
    'some media done',
  );
  await shoot('sync');
  standin.faults.clear();
  await driver.wait(
    async () => (await driver.findElement(By.css('[role="status"]')).getText()).startsWith('Last synced:'),
    180000,
    'the backup to end',
  );

  await driver.findElement(button('Cases')).click();
  await visible(driver, By.xpath('//h1[starts-with(normalize-space(), "Cases (")]'));
  await picturesShown();
  await shoot('gallery');

  const backup = join(app.appLocalData, 'backup');
  const index = readJson(join(backup, 'case_index.json'));
  const [caseId] = Object.entries(index).find(([, { folder: caseFolder }]) => {
    const record = readJson(join(backup, caseFolder, 'case_data.json'));
    return record.photos.some((p) => !p.skipped) && record.diagnoses.length > 0 && record.hospital_name;
  });
  const card = await driver.findElement(By.css(`[data-case-id="${caseId}"]`));
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', card);
  await card.click();
  await visible(driver, button('← Back'));
  await picturesShown();
  // The field table under the media, with the photo's tags above it.
  await driver.executeScript(
    'document.querySelector("[data-field]").closest("table").scrollIntoView({ block: "end" })',
  );
  await shoot('case');

  await driver.findElement(button('Revenue')).click();
  await visible(driver, By.css('table'), 60000);
  await waitFor(
    () => driver.executeScript('return document.querySelectorAll("[data-chart=donut] [data-arc]").length > 0'),
    { timeout: WAIT, what: 'the donut' },
  );
  await visible(driver, heading('Revenue'));
  await shoot('revenue');
  await driver.findElement(By.css('button[aria-label="Switch to dark mode"]')).click();
  await shoot('revenue-dark');
  await driver.findElement(By.css('button[aria-label="Switch to light mode"]')).click();

  // A backup cancelled while it downloads again the photos taken out of the folder.
  for (const { folder: caseFolder } of Object.values(index)) {
    rmSync(join(backup, caseFolder, 'photos'), { recursive: true, force: true });
  }
  standin.faults.set('storage:*', { delayMs: 1500 });
  await driver.findElement(button('Sync')).click();
  await (await visible(driver, button('Sync now'))).click();
  await visible(driver, By.xpath('//*[normalize-space()="Downloading media…"]'), 60000);
  await (await visible(driver, button('Cancel'))).click();
  await visible(driver, By.xpath('//p[contains(., "did not finish")]'), 60000);
  standin.faults.clear();
  await shoot('sync-unfinished');
} finally {
  await app.stop();
  await standin.close();
}
