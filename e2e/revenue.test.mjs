// The revenue screen in the real window against the stand-in's procedure:
// the month totals, the hospital list, the payments breakdown, one hospital's
// figures, and a screenshot of the charts with the test output.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { startApp } from './lib/app.mjs';
import { waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';
import { firstSignIn } from './lib/flows.mjs';

const xpathText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);
const indian = new Intl.NumberFormat('en-IN', { maximumFractionDigits: 3 });

async function procedureRows(backend, account) {
  const headers = { apikey: backend.anonKey, 'content-type': 'application/json' };
  const token = await fetch(`${backend.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers,
    body: JSON.stringify({ email: account.email, password: account.password }),
  }).then((r) => r.json());
  return fetch(`${backend.url}/rest/v1/rpc/hospital_monthly_revenue_summary_desktop`, {
    method: 'POST',
    headers: { ...headers, authorization: `Bearer ${token.access_token}` },
    body: '{}',
  }).then((r) => r.json());
}

/** Rows by month, newest first. */
function months(rows) {
  const byKey = new Map();
  for (const r of rows) {
    const key = `${r.year}-${String(r.month).padStart(2, '0')}`;
    byKey.set(key, [...(byKey.get(key) ?? []), r]);
  }
  return [...byKey.entries()].sort(([a], [b]) => (a < b ? 1 : -1));
}

/** The table's label rows and the text of each data row's cells. */
const tableText = (app) =>
  app.driver.executeScript(`
    return {
      labels: Array.from(document.querySelectorAll('[data-period-label]')).map((td) => td.textContent),
      rows: Array.from(document.querySelectorAll('tr[data-period-row]')).map((tr) =>
        Array.from(tr.children).map((td) => td.firstChild ? td.firstChild.textContent : '')),
      body: document.body.textContent,
    };`);

describe('revenue dashboard', () => {
  let backend;
  let app;
  let account;
  let rows;

  before(async () => {
    backend = await startBackend({ size: 'demo' });
    account = backend.accounts[0];
    rows = await procedureRows(backend, account);
    app = await startApp({ backend: { url: backend.url, anonKey: backend.anonKey } });
    await firstSignIn(app.driver, account);
    // Room for the three columns; the window keeps its size where the platform refuses.
    await app.driver
      .manage()
      .window()
      .setRect({ width: 1600, height: 1000 })
      .catch(() => undefined);
    await app.driver.findElement(xpathText('button', 'Revenue')).click();
    await app.driver.wait(until.elementLocated(By.css('table')), 30000);
  });
  after(async () => {
    await app?.stop();
    await backend?.close();
  });

  it('shows each month’s case count over all hospitals, newest first', async () => {
    assert.ok(rows.length > 1, 'the stand-in answers revenue rows');
    const expected = months(rows);
    const shown = await tableText(app);
    assert.equal(shown.labels.length, expected.length);
    assert.deepEqual(
      shown.rows.map((cells) => cells[0]),
      expected.map(([, members]) => indian.format(members.reduce((s, r) => s + Number(r.case_count), 0))),
    );
    for (const cells of shown.rows) {
      assert.equal(cells.length, 11);
      for (const cell of cells.slice(3)) assert.match(cell, /^(—|₹-?[\d,.]+(K|L|Cr)?)$/);
    }
    assert.doesNotMatch(shown.body, /NaN|Invalid Date|undefined/);
  });

  it('lists the hospitals under "All Hospitals"', async () => {
    const names = await app.driver.executeScript(
      `return Array.from(document.querySelectorAll('nav[aria-label="Hospitals"] button')).map((b) => b.textContent);`,
    );
    assert.deepEqual(names, ['All Hospitals', ...[...new Set(rows.map((r) => r.hospital_name))].sort()]);
  });

  it('opens the payments breakdown over a month of several hospitals', async () => {
    const expected = months(rows);
    const index = expected.findIndex(([, members]) => members.length > 1);
    assert.ok(index >= 0, 'a month with several hospitals');
    const [key, members] = expected[index];
    const cell = await app.driver.findElement(By.css(`tr[data-period-row="${key}"] td:nth-child(7)`));
    await app.driver.executeScript('arguments[0].scrollIntoView({ block: "center", inline: "center" })', cell);
    await app.driver.actions().move({ origin: cell }).perform();
    const box = await app.driver.wait(until.elementLocated(By.css('[role="tooltip"]')), 5000);
    const text = await app.driver.executeScript('return arguments[0].textContent', box);
    assert.match(text, /Payments Breakdown/);
    for (const r of members) assert.ok(text.includes(r.hospital_name), r.hospital_name);
    assert.match(text, /Total₹/);
  });

  it('draws the charts, saved with the test output', async () => {
    const charts = await app.driver.executeScript(`
      return {
        arcs: document.querySelectorAll('[data-chart="donut"] [data-arc]').length,
        barCharts: Array.from(document.querySelectorAll('svg[data-chart="bars"]')).map((svg) => svg.querySelectorAll('rect').length),
        titles: Array.from(document.querySelectorAll('aside section')).map((s) => s.getAttribute('aria-label')),
      };`);
    assert.deepEqual(charts.titles, ['Donut chart', 'Cases / Month', 'Revenue / Month', 'Fee Credits / Month']);
    assert.deepEqual(charts.barCharts, [6, 6, 6].map((n) => Math.min(n, months(rows).length)));

    // The newest month's bar, under the pointer, shows its case count above it.
    const bars = await app.driver.findElements(By.css('section[aria-label="Cases / Month"] rect'));
    const bar = bars[bars.length - 1];
    await app.driver.actions().move({ origin: bar }).perform();
    const value = await app.driver.wait(until.elementLocated(By.css('[data-hover-value]')), 5000);
    const [, newest] = months(rows)[0];
    assert.equal(
      await app.driver.executeScript('return arguments[0].textContent', value),
      indian.format(newest.reduce((s, r) => s + Number(r.case_count), 0)),
    );
    assert.equal(await bar.getAttribute('opacity'), '1');
    await app.screenshot('revenue-charts');
    await app.driver.executeScript('document.querySelector("aside .always-scroll").scrollTop = 1e6');
    await app.screenshot('revenue-bar-charts');
  });

  it('shows one hospital’s figures and its revenue breakdown', async () => {
    const name = [...new Set(rows.map((r) => r.hospital_name))].sort()[0];
    await app.driver.findElement(By.xpath(`//nav//button[normalize-space(.)=${JSON.stringify(name)}]`)).click();
    await app.driver.wait(until.elementLocated(xpathText('div', 'Revenue Breakdown')), 5000);
    const own = months(rows.filter((r) => r.hospital_name === name));
    await waitFor(async () => (await tableText(app)).rows.length === own.length, { what: 'the hospital’s months' });
    const shown = await tableText(app);
    assert.deepEqual(
      shown.rows.map((cells) => cells[0]),
      own.map(([, [r]]) => indian.format(Number(r.case_count))),
    );
    assert.equal((await app.driver.findElements(xpathText('button', 'Ops'))).length, 0);
    await app.screenshot('revenue-one-hospital');
  });
});
