// The real application under WebDriver (WebKitWebDriver drives the app's own
// web view when it is started with --automation), with helpers for tests.
import { createServer } from 'node:net';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Builder, Capabilities } from 'selenium-webdriver';
import { appBinary, resultsDir } from './paths.mjs';
import { startDesktop, waitFor } from './desktop.mjs';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * A PNG of the window. Painting without GL compositing, WebKit takes a
 * screenshot at the next repaint, which a page that shows no change never
 * makes: a pixel at 1 % opacity comes and goes once just after the request.
 */
export async function windowPng(driver) {
  await driver.executeScript(`setTimeout(() => {
    const dot = document.createElement('div');
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
    document.body.appendChild(dot);
    requestAnimationFrame(() => requestAnimationFrame(() => dot.remove()));
  }, 50);`);
  return Buffer.from(await driver.takeScreenshot(), 'base64');
}

/**
 * Starts a desktop session and the application in it under WebDriver, and
 * waits until the front end has rendered. `backend`: {url, anonKey} for the
 * sync worker's environment (the front end uses the build settings).
 * `desktop`: an earlier session to start the application in again (a restart
 * with the same home); stop() then leaves that session running. `binary`: the
 * executable to start (default: the build's).
 */
export async function startApp({ backend, desktop: earlier, binary = appBinary } = {}) {
  const desktop = earlier ?? (await startDesktop({ backend }));
  const port = await freePort();
  // The application's standard error passes through the driver; the layer's own lines are kept.
  const driverProcess = desktop.spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'inherit', 'pipe'],
  });
  const layerLines = [];
  const errorOutput = [];
  let partial = '';
  driverProcess.stderr.on('data', (chunk) => {
    process.stderr.write(chunk);
    errorOutput.push(chunk);
    const lines = (partial + chunk).split('\n');
    partial = lines.pop();
    layerLines.push(...lines.filter((line) => line.startsWith('webview: ')));
  });
  await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, { what: 'WebKitWebDriver' });

  const caps = new Capabilities();
  caps.set('browserName', 'Kavlor');
  caps.set('webkitgtk:browserOptions', { binary, args: ['--automation'] });
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();

  const app = {
    ...desktop,
    driver,
    /** The lines the web-view layer printed so far ("webview: …"). */
    layerLines,
    /** Everything the application (and the driver) wrote to standard error so far. */
    errorText: () => Buffer.concat(errorOutput).toString('utf8'),
    /** Runs `body` (a function's source taking `args` and `done`) in the page; resolves what it passes to done. */
    page: (body, ...args) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const args = Array.prototype.slice.call(arguments, 0, -1);
         Promise.resolve().then(() => (${body})(...args)).then(done, (e) => done({ thrown: String(e && e.message || e) }));`,
        ...args,
      ),
    /** A command through the page's bridge; answers {ok, value}. */
    invoke: (command, args = {}) =>
      app.page('(command, args) => window.__webview.invoke(command, args)', command, args),
    /** A command on the binary path with a raw body (array of byte values); answers {ok, status, bytes|error}. */
    invokeBinary: (command, args = {}, body = []) =>
      app.page(
        `async (command, args, body) => {
           const r = await fetch(window.__webview.loopback + '/ipc/' + encodeURIComponent(command), {
             method: 'POST', headers: { 'X-Invoke-Args': encodeURIComponent(JSON.stringify(args)) },
             body: new Uint8Array(body) });
           const bytes = Array.from(new Uint8Array(await r.arrayBuffer()));
           return { ok: r.ok, status: r.status, bytes, text: new TextDecoder().decode(new Uint8Array(bytes)) };
         }`,
        command,
        args,
        body,
      ),
    /**
     * A command through the web-process extension's shared-memory path, body as an array of byte values;
     * answers {bytes, text} for a binary answer, else the bridge's {ok, value}.
     */
    invokeExtension: (command, args = {}, body = []) =>
      app.page(
        `async (command, args, body) => {
           const answer = await window.__webview_binary(command, JSON.stringify(args), new Uint8Array(body));
           if (!(answer instanceof Uint8Array)) return answer;
           return { bytes: Array.from(answer), text: new TextDecoder().decode(answer) };
         }`,
        command,
        args,
        body,
      ),
    /** Writes a PNG of the window into the test results; answers its path. */
    async screenshot(name) {
      mkdirSync(resultsDir, { recursive: true });
      const file = join(resultsDir, `${name}.png`);
      writeFileSync(file, await windowPng(driver));
      return file;
    },
    async stop() {
      try {
        await Promise.race([driver.quit(), new Promise((r) => setTimeout(r, 5000))]);
      } catch {
        // the application may have ended already
      }
      driverProcess.kill('SIGTERM');
      if (!earlier) await desktop.stop();
    },
  };

  await waitFor(
    () =>
      driver.executeScript(
        'return document.readyState === "complete" && !!window.__webview && !!document.body && document.body.childElementCount > 0',
      ),
    { what: 'the front end' },
  );
  return app;
}
