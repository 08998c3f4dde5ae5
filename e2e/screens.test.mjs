// The first sign-in, a case edit and the revenue screen with the keyboard
// alone, in the real window: the focus goes into each dialog and stays there,
// comes back after every edit, and every control is reached with Tab. Then the
// screens that fit the window: Revenue, Profile, About and Help take the height
// that the header and the status strip leave, so the page itself never
// scrolls, and their bands keep to the theme. Last, axe-core over every screen
// and dialog in both themes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { axeFindings, blockingFindings, countByRule } from './lib/axe.mjs';
import { waitFor } from './lib/desktop.mjs';
import { resultsDir } from './lib/paths.mjs';
import { startReleaseService } from './lib/releases.mjs';
import { startBackend } from './lib/standin.mjs';
import { WAIT, button, gone, heading, signIn, visible } from './lib/flows.mjs';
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
    await focusReaches(driver, '(el) => el.type === "email"', 'the e-mail field to have the focus when the screen opens');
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
    // The focus ring lies inside the tab, so that the header's edges and the strip beneath cut none of it.
    const ring = await driver.executeScript(`const s = getComputedStyle(document.activeElement);
      return { style: s.outlineStyle, inside: parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth) <= 0 };`);
    assert.deepEqual(ring, { style: 'solid', inside: true });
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

  it('draws the lock and folder signs of the case in colour, not as empty boxes', async () => {
    // Each sign drawn in black in its element's font: a colour-emoji glyph brings its own colours,
    // a missing one draws a black box (as a character no font has does).
    const coloured = await driver.executeScript(`
      return [['[role="img"]', '🔒'], ['button', '📁'], ['body', '\\u{10FFFD}']].map(([selector, sign]) => {
        const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(sign)) ?? document.body;
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 64;
        const g = canvas.getContext('2d');
        g.font = '40px ' + getComputedStyle(el).fontFamily;
        g.fillStyle = '#000';
        g.textBaseline = 'top';
        g.fillText(sign, 4, 4);
        const px = g.getImageData(0, 0, 64, 64).data;
        let count = 0;
        for (let i = 0; i < px.length; i += 4) {
          if (px[i + 3] > 0 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) count++;
        }
        return [sign, count > 0];
      });`);
    assert.deepEqual(coloured, [
      ['🔒', true],
      ['📁', true],
      ['\u{10FFFD}', false],
    ]);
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

  it('draws the About band, the Profile head band and the donut’s figure in the theme’s colours, dark included', async () => {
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

    // The donut's centre figure stands out from its card in the dark theme too.
    await driver.findElement(button('Revenue')).click();
    await driver.wait(
      () => driver.executeScript('return !!document.querySelector(\'[data-chart="donut"] text[font-size="20"]\')'),
      WAIT,
      'the donut figure',
    );
    const figure = await driver.executeScript(`
      const text = document.querySelector('[data-chart="donut"] text[font-size="20"]');
      return { fill: getComputedStyle(text).fill, card: getComputedStyle(text.closest('section')).backgroundColor };`);
    assert.ok(contrastRatio(figure.fill, figure.card) >= 4.5, `${figure.fill} on ${figure.card}`);
  });
});

/** The WCAG contrast ratio of two computed "rgb(r, g, b)" colours. */
function contrastRatio(a, b) {
  const luminance = (rgb) => {
    const [r, g, bl] = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map((c) => {
      const v = Number(c) / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// Colour pairs below the WCAG AA contrast ratio that the screens draw as the
// design gives them (the palette per theme, or a Part's fixed colours), with
// why each stays: changing them would change the product's look, not a fault
// of this code. Colours are text on background, lower-case hex.
const STRIP = 'the status strip’s fixed text #7a9490 on #f5f9f8, the same in both themes';
const CONTRAST_EXCEPTIONS = [
  { theme: 'light', fg: '#7a9490', bg: '#f5f9f8', reason: STRIP },
  { theme: 'dark', fg: '#7a9490', bg: '#f5f9f8', reason: STRIP },
  { theme: 'light', fg: '#8aada9', bg: '#ffffff', reason: 'the gallery card’s faint lines: `hint` on `white`' },
  { theme: 'dark', fg: '#5a7a76', bg: '#1a1a1a', reason: 'the gallery card’s faint lines: `hint` on `white`' },
  { theme: 'dark', fg: '#ffffff', bg: '#2dd4bf', reason: 'pills and the chosen Sex button: white text on `teal`' },
  {
    theme: 'dark',
    fg: '#1a1a1a',
    bg: '#1a7a6e',
    reason: 'the revenue head "Revenue Generated": `white` on `tealDark`',
  },
  { theme: 'dark', fg: '#777a79', bg: '#e8f0ee', reason: 'About’s "Desktop": `white` at 55 % on the `navy` band' },
];

// The palette's `teal` per theme, as the focus ring of a scroll region draws it.
const TEAL = { light: 'rgb(42, 103, 103)', dark: 'rgb(45, 212, 191)' };

describe('every screen to axe-core, in both themes', () => {
  let standin;
  let app;
  let driver;
  let releases;
  const found = {};

  before(async () => {
    standin = await startBackend();
    app = await startApp({ backend: { url: standin.url, anonKey: standin.anonKey } });
    driver = app.driver;
  });
  after(async () => {
    try {
      mkdirSync(resultsDir, { recursive: true });
      writeFileSync(join(resultsDir, 'axe-findings.json'), `${JSON.stringify(found, null, 2)}\n`);
      await app?.stop();
    } finally {
      await releases?.close();
      await standin?.close();
    }
  });

  async function expectClean(theme, screen) {
    const findings = await axeFindings(driver);
    found[`${screen} (${theme})`] = { counts: countByRule(findings), findings };
    assert.deepEqual(blockingFindings(findings, theme, CONTRAST_EXCEPTIONS), [], `${screen} in the ${theme} theme`);
  }

  const tab = async (label) => (await driver.findElement(button(label))).click();

  // Each opens its screen from the shell and waits until what it shows has loaded.
  const screens = [
    [
      'Sync',
      async () => {
        await tab('Sync');
        await driver.wait(
          async () => (await driver.findElement(By.css('[role="status"]')).getText()).startsWith('Last synced:'),
          90000,
          'a backup to end',
        );
      },
    ],
    [
      'Cases',
      async () => {
        await tab('Cases');
        await visible(driver, By.css('[role="button"][data-case-id] img'));
      },
    ],
    [
      'case detail',
      async () => {
        await (await driver.findElement(By.xpath('//*[@role="button" and @data-case-id and .//img]'))).click();
        await visible(driver, button('← Back'));
        await visible(driver, By.css('[data-testid="carousel-row"] img'));
      },
    ],
    [
      'Revenue',
      async () => {
        await tab('Revenue');
        await visible(driver, By.css('.rev-table-wrap table'));
      },
    ],
    [
      'Profile',
      async () => {
        await tab('Profile');
        await visible(driver, By.css('[data-head-email]'));
      },
    ],
    [
      'Registered devices',
      async () => {
        await (await visible(driver, button('Manage devices'))).click();
        await visible(driver, By.css('ul[aria-label="Devices"]'));
      },
    ],
    [
      'About',
      async () => {
        await tab('About');
        await visible(driver, heading('About'));
      },
    ],
    [
      'Help',
      async () => {
        await tab('Help');
        await visible(driver, By.css('.help-article'));
      },
    ],
  ];

  /** A first sign-in of `account` on this computer: the device-name dialog, then the folder chooser. */
  async function firstRunDialogs(theme, account) {
    await signIn(driver, account);
    const register = await visible(driver, button('Register device'));
    await driver.wait(until.elementIsEnabled(register), WAIT);
    await expectClean(theme, 'Name this device');
    await register.click();
    await gone(driver, heading('Name this device'));
    const getStarted = await visible(driver, button('Get Started'));
    await expectClean(theme, 'Choose your backup folder');
    await getStarted.click();
    await gone(driver, button('Get Started'));
  }

  /** The sign-in screen with its password notice open. */
  async function signInScreen(theme) {
    await (await visible(driver, button('Forgot Password?'))).click();
    await visible(driver, By.xpath('//*[contains(., "To reset your password")]'));
    await expectClean(theme, 'sign-in');
  }

  it('the sign-in screen (light)', () => signInScreen('light'));

  it('the sign-in screen (dark)', async () => {
    await driver.executeScript('localStorage.setItem("kavlor_theme", "dark")');
    await driver.navigate().refresh();
    await visible(driver, button('Sign In'));
    assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'dark');
    await signInScreen('dark');
  });

  it('the first-run dialogs (dark)', () => firstRunDialogs('dark', standin.accounts[0]));

  for (const theme of ['dark', 'light']) {
    if (theme === 'light') {
      it('switches to the light theme', async () => {
        await (await driver.findElement(By.css('button[aria-label="Switch to light mode"]'))).click();
        assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), '');
      });
    }
    for (const [name, open] of screens) {
      it(`${name} (${theme})`, async () => {
        await open();
        await expectClean(theme, name);
      });
    }

    it(`scrolls the revenue table and a Help article from the keyboard, with a teal ring (${theme})`, async () => {
      const regions = [
        ['Revenue', 'Revenue by hospital', Key.ARROW_RIGHT, 'scrollLeft'],
        ['Help', 'Transferring your files', Key.ARROW_DOWN, 'scrollTop'],
      ];
      for (const [screen, name, key, offset] of regions) {
        await tab(screen);
        if (screen === 'Help') await (await visible(driver, button(name))).click();
        await visible(driver, By.css('[role="region"] table, [role="region"] .help-article'));
        await tabUntil(
          driver,
          `(el) => el.getAttribute('role') === 'region' &&
             (el.getAttribute('aria-label') ?? document.getElementById(el.getAttribute('aria-labelledby'))?.textContent) === ${JSON.stringify(name)}`,
        );
        const ring = await driver.executeScript(
          'const s = getComputedStyle(document.activeElement); return { style: s.outlineStyle, colour: s.outlineColor };',
        );
        assert.deepEqual(ring, { style: 'solid', colour: TEAL[theme] }, `the focus ring of "${name}"`);
        await press(driver, key, key, key);
        await driver.wait(
          () => driver.executeScript(`return document.activeElement.${offset} > 0`),
          WAIT,
          `"${name}" to scroll`,
        );
      }
    });
  }

  it('the first-run dialogs (light)', async () => {
    await tab('Log out');
    // A computer not named yet: the second account's first sign-in asks for the name again.
    rmSync(join(app.appLocalData, 'device_name.txt'));
    // From this sign-in on, a newer release is offered (never downloaded here, so never signed).
    releases = await startReleaseService({ body: Buffer.alloc(0), signature: 'unsigned' }, '9.9.9');
    await firstRunDialogs('light', standin.accounts[1]);
  });

  for (const theme of ['light', 'dark']) {
    it(`the update banner (${theme})`, async () => {
      if (theme === 'dark')
        await (await driver.findElement(By.css('button[aria-label="Switch to dark mode"]'))).click();
      await visible(driver, button('Download & Install'));
      await expectClean(theme, 'update banner');
    });
  }
});
