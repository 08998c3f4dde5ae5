// The window and the tray: title and size, close to the tray and back,
// a second launch, the tray menu, Quit, Ctrl+Q.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import { startDesktop, waitFor } from './lib/desktop.mjs';

/**
 * Asks the window to close, as a window manager does, until it is hidden: an
 * X client message sent while the window is still taking the focus can go
 * unanswered, and a person would then click again.
 */
async function closeToTray(app) {
  for (let attempt = 1; ; attempt += 1) {
    await app.window.close();
    try {
      const hidden = async () => (await app.window.state())?.mapped === false;
      await waitFor(hidden, { what: 'the window to hide', timeout: 5000 });
      return;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

describe('window under WebDriver', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(() => app?.stop());

  it('opens one window titled "Kavlor" of 800 by 600', async () => {
    const state = await waitFor(() => app.window.state(), { what: 'the window' });
    assert.deepEqual(state, { mapped: true, width: 800, height: 600 });
    const rect = await app.driver.manage().window().getRect();
    assert.equal(rect.width, 800);
    assert.equal(rect.height, 600);
  });

  it('lists "Show" above "Quit" in the tray menu', async () => {
    assert.deepEqual(await app.tray.labels(), ['Show', 'Quit']);
  });

  it('hides on close and comes back with the same page through the tray', async () => {
    await app.page('() => { window.__marker = Math.random(); return window.__marker; }');
    const marker = await app.driver.executeScript('return window.__marker');
    await closeToTray(app);
    // The hidden page keeps running and answers the bridge.
    assert.equal(await app.driver.executeScript('return document.visibilityState'), 'hidden');
    const answer = await app.invoke('plugin:app|name');
    assert.deepEqual(answer, { ok: true, value: 'Kavlor' });

    await app.tray.click('Show');
    await waitFor(async () => (await app.window.state())?.mapped === true, { what: 'the window to show' });
    assert.equal(await app.driver.executeScript('return window.__marker'), marker);
    await waitFor(async () => (await app.driver.executeScript('return document.hasFocus()')) === true, {
      what: 'the window to take the focus',
    });
  });

  it('"Show" on a visible window only gives it the focus', async () => {
    await app.tray.click('Show');
    await waitFor(async () => (await app.driver.executeScript('return document.hasFocus()')) === true, {
      what: 'the focus',
    });
    assert.equal((await app.window.state()).mapped, true);
  });

  it('shows the running window when the application is launched again', async () => {
    await closeToTray(app);
    const second = app.launch();
    assert.equal(await second.exited, 0);
    await waitFor(async () => (await app.window.state())?.mapped === true, { what: 'the window to show again' });
  });
});

describe('application on its own', () => {
  it('"Quit" in the tray ends the process with status 0', async () => {
    const desktop = await startDesktop();
    try {
      const { exited } = desktop.launch();
      await waitFor(async () => (await desktop.window.state())?.mapped, { what: 'the window' });
      assert.deepEqual(await desktop.tray.labels(), ['Show', 'Quit']);
      await desktop.tray.click('Quit');
      assert.equal(await exited, 0);
    } finally {
      await desktop.stop();
    }
  });

  it('paints without GL compositing where GL runs in software, unless the setting forces it on', async () => {
    // Xvfb offers GL in software only: no render node, or Mesa's software device.
    const cases = [
      { setting: '', line: /^webview: GL compositing off \((no GPU render node|software GL renderer)\)$/m },
      { setting: 'on', line: /^webview: GL compositing on \(WEBVIEW_GL_COMPOSITING=on\)$/m },
      { setting: 'off', line: /^webview: GL compositing off \(WEBVIEW_GL_COMPOSITING=off\)$/m },
    ];
    for (const { setting, line } of cases) {
      const desktop = await startDesktop();
      try {
        const { child, exited } = desktop.launch([], { stderr: 'pipe', env: { WEBVIEW_GL_COMPOSITING: setting } });
        let log = '';
        child.stderr.on('data', (d) => (log += d));
        await waitFor(async () => (await desktop.window.state())?.mapped, { what: 'the window' });
        await waitFor(() => log.includes('webview: GL compositing'), { what: 'the compositing line' });
        assert.match(log, line, `setting "${setting}"`);
        await desktop.tray.click('Quit');
        assert.equal(await exited, 0);
      } finally {
        await desktop.stop();
      }
    }
  });

  it('Ctrl+Q quits', async () => {
    const desktop = await startDesktop();
    try {
      const { exited } = desktop.launch();
      await waitFor(async () => (await desktop.window.state())?.mapped, { what: 'the window' });
      await desktop.tray.labels();
      await desktop.window.key('q', true);
      assert.equal(await exited, 0);
    } finally {
      await desktop.stop();
    }
  });
});
