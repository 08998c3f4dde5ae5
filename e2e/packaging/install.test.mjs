// Kavlor installed as a user installs it: the Debian package of scripts/package
// through apt, and the per-user install of scripts/install. Each is started
// from its desktop entry's Exec line without a developer's environment, shows
// its window with the entry's window class, syncs against the stand-in, meets
// the signed test release in its own way, and is removed without a trace.
// A release build from scratch takes minutes: scripts/test gives the file an
// hour (KAVLOR_E2E_TIMEOUT).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  accessSync,
  constants,
  existsSync,
  lstatSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  realpathSync,
  rmSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { startApp } from '../lib/app.mjs';
import { identifier, startDesktop, waitFor } from '../lib/desktop.mjs';
import { buildDir, rootDir } from '../lib/paths.mjs';
import { makeRelease, secretKey, startReleaseService } from '../lib/releases.mjs';
import { startBackend } from '../lib/standin.mjs';
import { button, firstSignIn, visible } from '../lib/flows.mjs';

const run = promisify(execFile);
const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');
// Root of the system, not only of the suite's own user namespace.
const canInstallPackages = (() => {
  try {
    accessSync('/var/lib/dpkg', constants.W_OK);
    return true;
  } catch {
    return false;
  }
})();
const notInstalled = By.xpath('//*[@role="alert"][starts-with(normalize-space(), "The update was not installed: ")]');
const entryName = `${identifier}.desktop`;
const iconSizes = [16, 22, 24, 32, 48, 64, 128, 256, 512];

/** The keys of a desktop entry's main group. */
function readEntry(path) {
  const entry = {};
  let inMain = false;
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    if (/^\[.*\]$/.test(line)) inMain = line === '[Desktop Entry]';
    else if (inMain && line.includes('=')) entry[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  return entry;
}

/** The program and arguments of an Exec line: words, quoted ones unescaped; no field codes expected. */
function execLine(entry) {
  const words = [...entry.Exec.matchAll(/"((?:[^"\\]|\\.)*)"|(\S+)/g)].map((m) =>
    (m[1] === undefined ? m[2] : m[1].replace(/\\(.)/g, '$1')).replace(/%%/g, '%'),
  );
  const [program, ...args] = words;
  assert.ok(!/(^|[^%])%[a-zA-Z]/.test(entry.Exec), `no field codes expected in ${entry.Exec}`);
  return { program, args };
}

/** Both parts of the WM_CLASS of the window titled "Kavlor". */
async function windowClass(desktop) {
  const { stdout } = await run('xprop', ['-name', 'Kavlor', 'WM_CLASS'], { env: desktop.env });
  return [...stdout.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
}

/** Files and folders under `dir` whose path names the app, but for `keep`. */
function appPathsUnder(dir, keep = []) {
  const found = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const path = join(d, name);
      if (keep.includes(path)) continue;
      if (/kavlor/i.test(name)) found.push(path);
      if (lstatSync(path).isDirectory()) walk(path);
    }
  };
  if (existsSync(dir)) walk(dir);
  return found;
}

/** The scripts the way a user or a release maker runs them, with the test key as the update key. */
function script(name, args, env = {}) {
  const pubkey = readFileSync(join(buildDir, 'test-keys', 'update.pub')).toString('base64');
  return run(join(rootDir, 'scripts', name), args, {
    env: { ...process.env, KAVLOR_UPDATE_PUBKEY: pubkey, ...env },
    maxBuffer: 64 << 20,
  });
}

/** The session as a launcher gives it: neither of the developer's two variables is set. */
function launcherSession(desktop) {
  delete desktop.env.VITE_SUPABASE_URL;
  delete desktop.env.VITE_SUPABASE_ANON_KEY;
  return desktop;
}

/** Starts the entry's command under WebDriver, signs in for the first time and waits for the offer. */
async function startSignedIn(desktop, entry, account) {
  const { program } = execLine(entry);
  const app = await startApp({ desktop, binary: program });
  await firstSignIn(app.driver, account);
  await visible(app.driver, By.xpath('//*[normalize-space()="Kavlor 0.2.0"]'));
  return app;
}

/**
 * Waits until the sync worker has stamped this account's device on the stand-in (its heartbeat, a
 * PATCH of "last_sync"; registering the device is an upsert of its own), with the build's key.
 */
const stamped = (standin, account) =>
  waitFor(
    () =>
      standin.log
        .forRoute('rest:devices', 'PATCH')
        .some(
          (e) =>
            e.query.get('user_id') === `eq.${account.userId}` &&
            e.body?.last_sync &&
            e.headers.apikey === standin.anonKey &&
            e.status >= 200 &&
            e.status < 300,
        ),
    { timeout: 75000, what: "the sync worker's stamp of the device's last sync" },
  );

describe('installed', { skip: !existsSync(secretKey) && 'this build trusts no test key' }, () => {
  let standin;
  let service;
  let releaseDir;

  before(async () => {
    standin = await startBackend();
    releaseDir = mkdtempSync(join(tmpdir(), 'kavlor-release-'));
    service = await startReleaseService(makeRelease(releaseDir, '0.2.0'), '0.2.0');
  });
  after(async () => {
    await service?.close();
    await standin?.close();
    rmSync(releaseDir, { recursive: true, force: true });
  });

  describe('the Debian package', { skip: !canInstallPackages && 'installing a package needs root' }, () => {
    let deb;
    let files;
    let desktop;
    let app;

    after(async () => {
      await app?.stop();
      await desktop?.stop();
      if (files) execFileSync('apt-get', ['purge', '-y', '-qq', 'kavlor-desktop'], { stdio: 'ignore' });
    });

    it('is built by scripts/package, and lintian reports no error', async () => {
      const { stdout } = await script('package', []);
      deb = stdout.trim().split('\n').pop();
      assert.match(deb, /kavlor-desktop_0\.1\.0_[a-z0-9]+\.deb$/);
      // Its dependencies are the libraries its files link, computed by dpkg-shlibdeps.
      const depends = execFileSync('dpkg-deb', ['--field', deb, 'Depends'], { encoding: 'utf8' });
      for (const library of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsqlite3-0', 'libsodium23', 'libcurl4'])
        assert.match(depends, new RegExp(`\\b${library}\\b`));
      const { stdout: lintian } = await run('lintian', ['--fail-on', 'none', deb]);
      assert.doesNotMatch(lintian, /^E: /m);
    });

    it('installs with apt as a package of the system', async () => {
      assert.ok(deb, 'the package was built');
      execFileSync('apt-get', ['install', '-y', '-qq', '--no-install-recommends', deb], {
        stdio: 'ignore',
        env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
      });
      files = execFileSync('dpkg', ['--listfiles', 'kavlor-desktop'], { encoding: 'utf8' }).trim().split('\n');
      for (const file of [
        '/usr/bin/kavlor-desktop',
        `/usr/share/applications/${entryName}`,
        `/usr/share/metainfo/${identifier}.metainfo.xml`,
        '/usr/share/man/man1/kavlor-desktop.1.gz',
        `/usr/share/icons/hicolor/scalable/apps/${identifier}.svg`,
        ...iconSizes.map((s) => `/usr/share/icons/hicolor/${s}x${s}/apps/${identifier}.png`),
      ])
        assert.ok(files.includes(file) && existsSync(file), file);
    });

    it('starts from its entry with its window "Kavlor" of the entry\'s window class', async () => {
      assert.ok(files, 'the package is installed');
      const entry = readEntry(`/usr/share/applications/${entryName}`);
      assert.equal(entry.Name, 'Kavlor');
      assert.equal(entry.Icon, identifier);
      desktop = launcherSession(await startDesktop());
      const { program, args } = execLine(entry);
      desktop.spawn(program, args);
      await waitFor(async () => (await desktop.window.state())?.mapped, { timeout: 30000, what: 'the window' });
      assert.deepEqual(await windowClass(desktop), [entry.StartupWMClass, entry.StartupWMClass]);
      await desktop.stop();
      desktop = null;
    });

    it('shows the new version but leaves the update to the package manager, in words, and syncs', async () => {
      assert.ok(files, 'the package is installed');
      const entry = readEntry(`/usr/share/applications/${entryName}`);
      const executable = realpathSync(execLine(entry).program);
      const before = sha256(executable);
      desktop = launcherSession(await startDesktop());
      const account = standin.accounts[0];
      app = await startSignedIn(desktop, entry, account);
      service.state.requests.length = 0;
      await (await visible(app.driver, button('Download & Install'))).click();
      const alert = await visible(app.driver, notInstalled);
      assert.equal(
        await alert.getText(),
        "The update was not installed: Kavlor was installed by the system's package manager (package " +
          'kavlor-desktop): update it through the package manager instead',
      );
      assert.ok(!service.state.requests.includes('/download/kavlor-desktop'), 'nothing was downloaded');
      assert.equal(sha256(executable), before);
      // Without the two variables the worker syncs with the backend the package was built for.
      await stamped(standin, account);
      await app.stop();
      app = null;
      await desktop.stop();
      desktop = null;
    });

    it('is removed with apt, leaving nothing of it under /usr', async () => {
      assert.ok(files, 'the package is installed');
      execFileSync('apt-get', ['purge', '-y', '-qq', 'kavlor-desktop'], { stdio: 'ignore' });
      const left = files.filter((f) => /kavlor/i.test(f) && existsSync(f));
      files = null;
      assert.deepEqual(left, []);
      assert.deepEqual(appPathsUnder('/usr'), []);
    });
  });

  describe('the per-user install', () => {
    let desktop;
    let app;
    let local;

    before(async () => {
      desktop = launcherSession(await startDesktop());
      local = join(desktop.home, '.local');
    });
    after(async () => {
      await app?.stop();
      await desktop?.stop();
    });

    it('installs into ~/.local, starts from its entry, and an update installs into it', async () => {
      await script('install', [], { HOME: desktop.home });
      const entry = readEntry(join(local, 'share', 'applications', entryName));
      assert.equal(execLine(entry).program, join(local, 'bin', 'kavlor-desktop'));
      assert.ok(existsSync(join(local, 'share', 'icons', 'hicolor', '128x128', 'apps', `${identifier}.png`)));
      const executable = realpathSync(execLine(entry).program);
      assert.equal(executable, join(local, 'lib', 'kavlor-desktop', 'kavlor-desktop'));

      const account = standin.accounts[1];
      app = await startSignedIn(desktop, entry, account);
      assert.deepEqual(await windowClass(desktop), [entry.StartupWMClass, entry.StartupWMClass]);
      await (await visible(app.driver, button('Download & Install'))).click();
      await visible(app.driver, By.xpath('//*[normalize-space()="Update ready"]'));
      assert.equal(sha256(executable), sha256(join(releaseDir, 'kavlor-desktop')));
      assert.equal(realpathSync(execLine(entry).program), executable);
      await stamped(standin, account);
      await app.stop();
      app = null;
    });

    it("is removed by scripts/install --remove, leaving only the user's data", async () => {
      const data = join(local, 'share', identifier);
      assert.ok(existsSync(join(data, 'kavlor.db')), 'the app kept its data');
      await script('install', ['--remove'], { HOME: desktop.home });
      assert.deepEqual(appPathsUnder(local, [data, join(local, 'state', identifier)]), []);
      assert.ok(existsSync(join(data, 'kavlor.db')), 'removal keeps the data');
    });
  });
});
