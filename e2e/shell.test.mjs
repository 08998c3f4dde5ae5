// The shell in the real window against the stand-in: sign-in, the first-run
// chooser and device name, the Sync screen, the theme, sign-out, and the
// session kept (or not) across a restart of the application.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { startDesktop } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';
import { WAIT, button, gone, heading, signIn, visible } from './lib/flows.mjs';

/** The first sign-in on this computer: name the device, then confirm the offered folder. */
async function finishFirstRun(driver) {
  await visible(driver, heading('Name this device'));
  // Looked up on every poll: the dialog may draw its field anew once the suggestion arrives.
  const suggested = () => driver.executeScript('return document.querySelector(\'[role="dialog"] input\')?.value ?? ""');
  await driver.wait(async () => (await suggested()) !== '', WAIT, 'the suggested device name');
  await driver.findElement(button('Register device')).click();
  await gone(driver, heading('Name this device'));
  await (await visible(driver, button('Get Started'))).click();
  await gone(driver, heading('Choose your backup folder'));
}

const storedSessionKeys = (driver) =>
  driver.executeScript('return Object.keys(localStorage).filter((k) => k.startsWith("sb-") && k.endsWith("-auth-token"))');

describe('shell and session in the window', () => {
  let standin;
  let desktop;
  let app;
  before(async () => {
    standin = await startBackend();
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    await standin?.close();
  });

  async function restart() {
    await app.stop();
    app = await startApp({ desktop });
    return app.driver;
  }

  it('signs in, reaches "Sync", switches the theme, keeps the session across a restart and signs out', async () => {
    const [account] = standin.accounts;
    desktop = await startDesktop({ backend: standin });
    app = await startApp({ desktop });
    let driver = app.driver;
    await signIn(driver, account, { remember: true });
    await finishFirstRun(driver);
    await visible(driver, heading('Sync'));
    assert.equal(await driver.findElement(By.css('[aria-current="page"]')).getText(), 'Sync');

    await driver.findElement(By.css('button[title="Switch to dark mode"]')).click();
    await visible(driver, By.css('button[title="Switch to light mode"]'));
    assert.equal(await driver.executeScript('return document.documentElement.getAttribute("data-theme")'), 'dark');

    driver = await restart();
    await visible(driver, button('Log out'));
    assert.deepEqual(await driver.findElements(heading('Choose your backup folder')), []);
    assert.equal(await driver.executeScript('return document.documentElement.getAttribute("data-theme")'), 'dark');

    await driver.findElement(button('Log out')).click();
    await visible(driver, button('Sign In'));
    assert.deepEqual(await storedSessionKeys(driver), []);
    driver = await restart();
    await visible(driver, button('Sign In'));
    assert.deepEqual(await storedSessionKeys(driver), []);
  });

  it('forgets the session at the next start when "Remember password" was unticked', async () => {
    await app.stop();
    await desktop.stop();
    const [, account] = standin.accounts;
    desktop = await startDesktop({ backend: standin });
    app = await startApp({ desktop });
    let driver = app.driver;
    await signIn(driver, account);
    await finishFirstRun(driver);
    await visible(driver, heading('Sync'));
    assert.equal((await storedSessionKeys(driver)).length, 1);

    driver = await restart();
    await visible(driver, button('Sign In'));
    assert.deepEqual(await storedSessionKeys(driver), []);
    assert.equal(await driver.executeScript('return localStorage.getItem("kavlor_no_remember")'), null);
  });
});
