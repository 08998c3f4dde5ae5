// Device registration in the real window against the stand-in: the first
// sign-in asks for a name, the registered row is "THIS DEVICE", a later start
// restores the registration without asking, and another device can be removed.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';
import { signIn as fillSignIn } from './lib/flows.mjs';

const xpathText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);
const dialogLocator = By.xpath('//*[@role="dialog"][.//h2[normalize-space(.)="Name this device"]]');

async function signIn(app, account) {
  await fillSignIn(app.driver, account);
  await app.driver.wait(until.elementLocated(xpathText('button', 'Log out')), 15000);
}

async function openDevices(app) {
  const { driver } = app;
  await driver.findElement(xpathText('button', 'Profile')).click();
  await driver.wait(until.elementLocated(xpathText('button', 'Manage devices')), 10000).click();
  await driver.wait(until.elementLocated(xpathText('h1', 'Registered devices')), 10000);
  await waitFor(async () => (await driver.findElements(xpathText('p', 'Loading…'))).length === 0, {
    what: 'the device list',
  });
}

/** The listed devices: name, whether marked, the remove button's state and the detail line. */
async function deviceList(app) {
  return app.driver.executeScript(`
    return Array.from(document.querySelectorAll('ul[aria-label="Devices"] li')).map((li) => {
      const button = li.querySelector('button');
      return {
        name: li.querySelector('strong').textContent,
        marked: li.textContent.includes('THIS DEVICE'),
        removable: !button.disabled,
        title: button.title,
        detail: li.querySelector('strong').parentElement.nextElementSibling.textContent,
      };
    });`);
}

describe('device registration', () => {
  let backend;
  let desktop;
  let app;
  let account;
  const name = 'E2E Workstation';

  before(async () => {
    backend = await startBackend();
    account = backend.accounts[0];
    desktop = await startDesktop({ backend: { url: backend.url, anonKey: backend.anonKey } });
    app = await startApp({ desktop });
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    await backend?.close();
  });

  it('asks for a name at the first sign-in, prefilled with the suggestion, and registers it', async () => {
    const { driver } = app;
    await signIn(app, account);
    const dialog = await driver.wait(until.elementLocated(dialogLocator), 15000);
    const field = await dialog.findElement(By.css('input'));
    const suggestion = `${execFileSync('hostname', { encoding: 'utf8' }).trim()} (macOS)`;
    await driver.wait(async () => (await field.getAttribute('value')) === suggestion, 10000);
    assert.equal(await dialog.findElement(By.css('h2')).getText(), 'Name this device');

    await field.clear();
    await field.sendKeys(`  ${name}  `);
    await dialog.findElement(By.css('button[type="submit"]')).click();
    await driver.wait(until.stalenessOf(dialog), 15000);

    const rows = backend.tables.devices.filter((d) => d.user_id === account.userId);
    assert.equal(rows.length, 1);
    assert.equal(rows[0].device_name, name);
    assert.equal(rows[0].platform, 'macos');
    const localData = desktop.appLocalData;
    assert.equal(readFileSync(join(localData, 'device_id.txt'), 'utf8'), rows[0].device_id);
    assert.equal(readFileSync(join(localData, 'device_name.txt'), 'utf8'), name);

    // The folder chooser under the dialog can be used now.
    await driver.findElement(xpathText('button', 'Get Started')).click();
    await waitFor(async () => (await driver.findElements(xpathText('button', 'Get Started'))).length === 0, {
      what: 'the folder chooser to close',
    });
  });

  it('marks the registered row "THIS DEVICE" and keeps it from removal', async () => {
    await openDevices(app);
    const [row] = await deviceList(app);
    assert.deepEqual(
      { name: row.name, marked: row.marked, removable: row.removable, title: row.title },
      { name, marked: true, removable: false, title: 'Cannot remove the current device' },
    );
    assert.match(row.detail, /^macos · Last sync: \S/);
    assert.doesNotMatch(row.detail, /Invalid Date|—$/);
  });

  it('removes another device of the account', async () => {
    const { driver } = app;
    backend.db.add('devices', {
      user_id: account.userId,
      device_id: 'old-laptop-id',
      device_name: 'Old laptop',
      platform: 'macos',
      last_sync: null,
      created_at: '2020-01-01T00:00:00.000+00:00',
    });
    await driver.findElement(xpathText('button', 'Refresh')).click();
    await waitFor(async () => (await deviceList(app)).length === 2, { what: 'the second device' });
    const [mine, other] = await deviceList(app);
    assert.equal(mine.name, name);
    assert.deepEqual(
      { name: other.name, marked: other.marked, removable: other.removable, detail: other.detail },
      { name: 'Old laptop', marked: false, removable: true, detail: 'macos · Last sync: —' },
    );
    await driver.findElement(By.xpath('//li[.//strong[.="Old laptop"]]//button')).click();
    await waitFor(async () => (await deviceList(app)).length === 1, { what: 'the removal' });
    assert.deepEqual(
      backend.tables.devices.filter((d) => d.user_id === account.userId).map((d) => d.device_name),
      [name],
    );
  });

  it('restores the registration at a later start without asking', async () => {
    const firstId = backend.tables.devices.find((d) => d.user_id === account.userId).device_id;
    await app.stop();
    app = await startApp({ desktop });
    backend.log.clear();
    await signIn(app, account);
    await waitFor(
      () => backend.log.forRoute('rest:devices', 'POST').length > 0,
      { what: 'the restore of the registration' },
    );
    await openDevices(app);
    assert.equal((await app.driver.findElements(dialogLocator)).length, 0);
    const rows = await deviceList(app);
    assert.deepEqual(
      rows.map((r) => [r.name, r.marked]),
      [[name, true]],
    );
    assert.equal(backend.tables.devices.filter((d) => d.user_id === account.userId).length, 1);
    assert.equal(backend.tables.devices.find((d) => d.user_id === account.userId).device_id, firstId);
    await app.screenshot('devices-this-device');
  });
});
