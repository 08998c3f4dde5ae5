// Downloads into files belong to the page that asked for them: when its web
// process dies and the page is reloaded, they are cancelled and write nothing.
// The page loaded anew runs its backups as the first page did.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { appPid, assertWhole, revenueReads, startSession, stopSession, syncNow } from './backup-support.mjs';
import { startApp } from './lib/app.mjs';
import { sleep, waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

const DELAY_MS = 4000;

/** The web processes below the application's process (the sandbox launcher stands between). */
function webProcesses(appPid) {
  const parentOf = new Map();
  const named = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parentOf.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      // The process itself, not the sandbox launcher that starts it.
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].endsWith('/WebKitWebProcess')) named.push(Number(pid));
    } catch {
      // gone
    }
  }
  const below = (pid) => {
    for (let p = parentOf.get(pid); p !== undefined && p > 1; p = parentOf.get(p)) if (p === appPid) return true;
    return false;
  };
  return named.filter(below);
}

describe('downloads of a page whose web process dies', () => {
  let standin;
  let app;
  before(async () => {
    standin = await startBackend();
    app = await startApp({ backend: standin });
  });
  after(async () => {
    await app?.stop();
    await standin?.close();
  });

  it('are cancelled with the page and write nothing after it has gone', async () => {
    const [object] = standin.media;
    standin.faults.set(`storage:${object.filePath}`, { delayMs: DELAY_MS });
    const url = standin.objects.sign(object.filePath, 600);
    const folder = join(app.appLocalData, 'backup');
    mkdirSync(folder, { recursive: true });
    const target = join(folder, 'late.bin');

    const from = standin.log.length;
    // Started and left running: the page dies before the object answers.
    await app.page(
      `(url, path) => {
        window.__download = window.__webview
          .invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } })
          .then((rid) => window.__webview.invoke('plugin:http|fetch_to_file', { rid: rid.value, path }));
        return true;
      }`,
      url,
      target,
    );
    const started = () => standin.log.slice(from).some((e) => e.route === `storage:${object.filePath}`);
    await waitFor(started, { what: 'the download to reach object storage' }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await app.page('() => window.__download'))}`);
    });
    const pid = appPid(app.home);
    const dying = webProcesses(pid);
    assert.ok(dying.length > 0, 'the application has a web process');
    for (const web of dying) process.kill(web, 'SIGKILL');
    // Longer than the object takes to answer: a download that went on would have written its file by then.
    await sleep(DELAY_MS + 2000);
    assert.equal(appPid(app.home), pid, 'the application still runs');
    assert.ok(webProcesses(pid).every((p) => !dying.includes(p)), 'the page\'s web process died');
    assert.equal(existsSync(target), false, 'the dead page\'s download wrote its file');
  });
});

/** Kills the window's web processes; the window loads the page anew (WebDriver loses its session then). */
function killWebProcess(app) {
  const pid = appPid(app.home);
  const dying = webProcesses(pid);
  assert.ok(dying.length > 0, 'the application has a web process');
  for (const web of dying) process.kill(web, 'SIGKILL');
  return pid;
}

describe('backups of a page loaded anew', () => {
  let standin;
  const session = {};
  before(async () => {
    standin = await startBackend();
    await startSession(session, standin, standin.accounts[0]);
  });
  after(async () => {
    await stopSession(session);
    await standin?.close();
  });

  it('complete after a reload and after the web process died, each after several runs', async () => {
    const { app } = session;
    assert.equal(await syncNow(app, standin), null);
    await app.driver.executeScript('location.reload()');
    assert.equal(await syncNow(app, standin), null);
    assert.equal(await syncNow(app, standin), null);
    // Without a complete backup on record, the page loaded anew starts a run itself.
    for (let death = 1; death <= 2; death += 1) {
      const before = revenueReads(standin);
      rmSync(join(session.folder, 'revenue_summary.json'));
      const pid = killWebProcess(app);
      await waitFor(() => revenueReads(standin) > before && existsSync(join(session.folder, 'revenue_summary.json')), {
        timeout: 120000,
        what: `the run of the page loaded anew after death ${death}`,
      });
      assert.equal(appPid(app.home), pid, 'the application still runs');
    }
    assertWhole(session.folder);
  });
});
