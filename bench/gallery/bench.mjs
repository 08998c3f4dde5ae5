// The gallery's first listing of a large backup in the real window, beside a
// plain script that reads the same files. Not a test: prints the times.
// Run through ./run (its own network namespace, Xvfb).
import { join } from 'node:path';
import { startApp } from '../../e2e/lib/app.mjs';
import { startDesktop, waitFor } from '../../e2e/lib/desktop.mjs';
import { startBackend } from '../../e2e/lib/standin.mjs';
import { timeBaseline } from './baseline.mjs';
import { makeBackup } from './make-backup.mjs';

const cases = Number(process.env.CASES ?? 5000);
const rounds = Number(process.env.ROUNDS ?? 3);

/**
 * In the page: shows the Sync screen, then times "Cases" until the listing is
 * drawn (the title with the count and the cards in view); also when the last
 * file read through the bridge answered.
 */
const timeListing = `async (count) => {
  const tab = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
  tab('Sync').click();
  await new Promise((r) => setTimeout(r, 300));
  const host = window.__webview;
  const invoke = host.invoke;
  let lastAnswer = 0;
  host.invoke = (...a) => invoke.apply(host, a).finally(() => (lastAnswer = performance.now()));
  const start = performance.now();
  tab('Cases').click();
  await new Promise((resolve) => {
    const check = () => {
      const title = document.querySelector('h1');
      if (title && title.textContent === 'Cases (' + count + ')' &&
          document.querySelector('[data-testid=case-card]')) resolve();
      else setTimeout(check, 20);
    };
    check();
  });
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  host.invoke = invoke;
  return { total: performance.now() - start, reads: lastAnswer - start };
}`;

const standin = await startBackend();
const desktop = await startDesktop({ backend: { url: standin.url, anonKey: standin.anonKey } });
const backupFolder = join(desktop.appLocalData, 'backup');
console.log(`writing ${cases} cases into ${backupFolder}`);
makeBackup(backupFolder, cases);

const app = await startApp({ desktop });
const { driver } = app;
try {
  await driver.manage().setTimeouts({ script: 600000 });
  const account = standin.accounts[0];
  await app.page(
    `async (email, password) => {
      const set = (el, v) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      };
      set(document.querySelector('input[placeholder="Email"]'), email);
      set(document.querySelector('input[placeholder="Password"]'), password);
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sign In').click();
    }`,
    account.email,
    account.password,
  );
  const press = (label) =>
    waitFor(
      () =>
        driver.executeScript(
          `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
           if (b) b.click();
           return !!b;`,
          label,
        ),
      { timeout: 30000, what: label },
    );
  await press('Register device');
  await press('Get Started');

  const window = [];
  for (let i = 0; i < rounds; i++) window.push(await app.page(timeListing, cases));
  const plain = [];
  for (let i = 0; i < rounds; i++) plain.push(timeBaseline(backupFolder).ms);

  const fmt = (list) => list.map((ms) => `${(ms / 1000).toFixed(2)} s`).join(', ');
  console.log(`gallery, first listing of ${cases} cases in the window: ${fmt(window.map((w) => w.total))}`);
  console.log(`  of which reading the files through the bridge:  ${fmt(window.map((w) => w.reads))}`);
  console.log(`plain script reading the same files:            ${fmt(plain)}`);
} finally {
  await app.stop();
  await desktop.stop();
  await standin.close();
}
