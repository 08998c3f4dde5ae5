// The first sign-in, a case edit and the revenue screen with the keyboard
// alone, in the real window: the focus goes into each dialog and stays there,
// comes back after every edit, and every control is reached with Tab. Then the
// screens that fit the window: Revenue, Profile, About and Help take the height
// that the header and the status strip leave, so the page itself never
// scrolls, and their bands keep to the theme.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';
import { WAIT, button, gone, heading, visible } from './lib/flows.mjs';
import { focusReaches, focused, inDialog, isButton, press, pressBackTab, tabUntil } from './lib/keys.mjs';

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));

const pageHeights = (driver) =>
  driver.executeScript('return { page: document.scrollingElement.scrollHeight, window: window.innerHeight }');

describe('screens in the window', () => {
  let standin;
  let app;
  let driver;

  before(async () => {
    standin = await startBackend();
    app = await startApp({ backend: { url: standin.url, anonKey: standin.anonKey } });
    driver = app.driver;
  });
  after(async () => {
    try {
      await app?.stop();
    } finally {
      await standin?.close();
    }
  });

  it('signs in for the first time, names the device and confirms the folder, Tab held by the dialog on top', async () => {
    const [account] = standin.accounts;
    await visible(driver, button('Sign In'));
    await tabUntil(driver, '(el) => el.type === "email"');
    await press(driver, account.email, Key.TAB);
    assert.ok(await focused(driver, '(el) => el.type === "password"'));
    await press(driver, account.password, Key.ENTER);

    await visible(driver, heading('Name this device'));
    await focusReaches(driver, inDialog('Name this device'), 'the focus in "Name this device"');
    await driver.wait(
      () => driver.executeScript('return document.activeElement.value !== ""'),
      WAIT,
      'the suggested device name',
    );
    for (const backwards of [false, false, false, true, true]) {
      await (backwards ? pressBackTab(driver) : press(driver, Key.TAB));
      assert.ok(await focused(driver, inDialog('Name this device')), 'Tab stays in "Name this device"');
    }
    await tabUntil(driver, isButton('Register device'));
    await press(driver, Key.ENTER);
    await gone(driver, heading('Name this device'));

    await focusReaches(driver, inDialog('Choose your backup folder'), 'the focus back in the chooser');
    for (let i = 0; i < 4; i++) {
      await press(driver, Key.TAB);
      assert.ok(await focused(driver, inDialog('Choose your backup folder')), 'Tab stays in the chooser');
    }
    await tabUntil(driver, isButton('Get Started'));
    await press(driver, Key.ENTER);
    await gone(driver, heading('Choose your backup folder'));
    await visible(driver, heading('Sync'));
  });

  it('opens a case, corrects a field and adds tags and chips in a row', async () => {
    const backupFolder = join(app.appLocalData, 'backup');
    await waitFor(() => existsSync(join(backupFolder, 'case_index.json')), { timeout: 60000, what: 'the first backup' });
    await driver.wait(
      async () => (await driver.findElement(By.css('[role="status"]')).getText()).startsWith('Last synced:'),
      60000,
      'the first backup to end',
    );
    const withPhoto = Object.entries(readJson(join(backupFolder, 'case_index.json')))
      .filter(([, { folder }]) => readJson(join(backupFolder, folder, 'case_data.json')).photos.length > 0)
      .map(([caseId]) => caseId);

    await tabUntil(driver, isButton('Cases'));
    await press(driver, Key.ENTER);
    await visible(driver, By.xpath('//h1[starts-with(normalize-space(), "Cases (")]'));
    await tabUntil(driver, `(el) => el.getAttribute('role') === 'button' && ${JSON.stringify(withPhoto)}.includes(el.dataset.caseId)`);
    const caseId = await driver.executeScript('return document.activeElement.dataset.caseId');
    await press(driver, ' ');
    await visible(driver, button('← Back'));

    await tabUntil(driver, '(el) => el.dataset.field === "age_at_surgery"');
    await press(driver, Key.ENTER);
    assert.ok(await focused(driver, '(el) => el.tagName === "INPUT" && el.getAttribute("aria-label") === "Age at surgery"'));
    const shown = await driver.executeScript('return document.activeElement.value');
    await press(driver, Key.END, ...Array(shown.length).fill(Key.BACK_SPACE), '77', Key.ENTER);
    await waitFor(() => standin.tables.cases.find((c) => c.id === caseId)?.age_at_surgery === 77, {
      timeout: WAIT,
      what: 'the corrected age on the backend',
    });
    await focusReaches(driver, '(el) => el.dataset.field === "age_at_surgery"', 'the focus back on the age');

    const photoId = readJson(join(backupFolder, readJson(join(backupFolder, 'case_index.json'))[caseId].folder, 'case_data.json'))
      .photos[0].file_id;
    const tags = () => standin.tables.case_photos.find((p) => p.id === photoId)?.tags ?? [];
    // Saves that take a while, as over a real connection: the inputs stay disabled for some frames.
    standin.faults.set('rest:*', { delayMs: 500 });
    await tabUntil(driver, '(el) => el.getAttribute("aria-label") === "Add a tag"', { backwards: true });
    await press(driver, 'kb one', Key.ENTER);
    await waitFor(() => tags().includes('kb one'), { timeout: WAIT, what: 'the first tag on the backend' });
    await focusReaches(driver, '(el) => el.getAttribute("aria-label") === "Add a tag"', 'the focus back in the tag input');
    await press(driver, 'kb two', Key.ENTER);
    await waitFor(() => tags().includes('kb two'), { timeout: WAIT, what: 'the second tag on the backend' });

    const chipInput = '(el) => el.getAttribute("aria-label") === "Add to Diagnoses"';
    await tabUntil(driver, chipInput);
    await press(driver, 'kbdx', Key.ENTER);
    await visible(driver, By.xpath('//tr[th[normalize-space()="Diagnoses"]]//span[normalize-space(text())="KBDX"]'));
    await focusReaches(driver, chipInput, 'the focus back in the chip input');
    await press(driver, 'second kb', Key.ENTER);
    await visible(driver, By.xpath('//tr[th[normalize-space()="Diagnoses"]]//span[normalize-space(text())="Second Kb"]'));
    standin.faults.clear();
  });

  it('chooses a hospital on the revenue screen', async () => {
    await tabUntil(driver, isButton('Revenue'), { backwards: true, limit: 120 });
    await press(driver, Key.ENTER);
    await visible(driver, By.css('table'));
    await tabUntil(driver, '(el) => el.closest(\'nav[aria-label="Hospitals"]\') && el.textContent !== "All Hospitals"');
    await press(driver, Key.ENTER);
    assert.equal(await driver.executeScript('return document.activeElement.getAttribute("aria-pressed")'), 'true');
    await visible(driver, By.xpath('//div[normalize-space()="Revenue Breakdown"]'));
  });

  for (const tab of ['Revenue', 'Profile', 'About', 'Help']) {
    it(`"${tab}" fills the window and no more`, async () => {
      await driver.findElement(button(tab)).click();
      await visible(driver, heading(tab));
      const { page, window } = await pageHeights(driver);
      assert.equal(page, window);
    });
  }

  it('shows the revenue panels’ scroll bars always, and the table’s bottom in the window', async () => {
    await driver.findElement(button('Revenue')).click();
    await visible(driver, By.css('table'));
    const panels = await driver.executeScript(`
      return {
        lists: Array.from(document.querySelectorAll('.always-scroll')).map((el) => getComputedStyle(el).overflowY),
        tableBottom: document.querySelector('.rev-table-wrap').getBoundingClientRect().bottom,
        window: window.innerHeight,
      };`);
    assert.deepEqual(panels.lists, ['scroll', 'scroll']);
    assert.ok(panels.tableBottom <= panels.window, `the table area ends at ${panels.tableBottom} of ${panels.window}`);
  });

  it('draws the About band and the Profile head band in the theme’s colours, dark included', async () => {
    await driver.findElement(By.css('button[aria-label="Switch to dark mode"]')).click();
    const palette = () =>
      driver.executeScript(`
        const probe = document.createElement('div');
        document.body.append(probe);
        const colour = (name) => { probe.style.color = 'var(--color-' + name + ')'; return getComputedStyle(probe).color; };
        const answer = { navy: colour('navy'), white: colour('white') };
        probe.remove();
        return answer;`);
    const { navy, white } = await palette();
    assert.equal(navy, 'rgb(232, 240, 238)');

    await driver.findElement(button('About')).click();
    await visible(driver, heading('About'));
    const band = await driver.executeScript(
      "return getComputedStyle(document.querySelector('.about-band')).backgroundColor",
    );
    assert.equal(band, navy);

    await driver.findElement(button('Profile')).click();
    await visible(driver, heading('Profile'));
    const head = await driver.executeScript(`
      const email = document.querySelector('[data-head-email]');
      const band = email.parentElement.parentElement;
      return { band: getComputedStyle(band).backgroundColor, text: getComputedStyle(email).color };`);
    assert.deepEqual(head, { band: navy, text: white });
  });
});
