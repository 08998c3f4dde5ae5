// The screens that fit the window: Revenue, Profile, About and Help take the
// height the header and the status strip leave, so the page itself never
// scrolls; their bands and the panels keep to the theme.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { startBackend } from './lib/standin.mjs';
import { button, firstSignIn, heading, visible } from './lib/flows.mjs';

const pageHeights = (driver) =>
  driver.executeScript('return { page: document.scrollingElement.scrollHeight, window: window.innerHeight }');

describe('screens sized to the window', () => {
  let standin;
  let app;
  let driver;

  before(async () => {
    standin = await startBackend();
    app = await startApp({ backend: { url: standin.url, anonKey: standin.anonKey } });
    driver = app.driver;
    await firstSignIn(driver, standin.accounts[0]);
  });
  after(async () => {
    try {
      await app?.stop();
    } finally {
      await standin?.close();
    }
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
