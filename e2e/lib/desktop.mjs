// One desktop session for the application: an isolated home with its XDG
// directories, a private session bus, and our tray host on it. The
// application runs either under WebDriver (./app.mjs) or on its own (launch).
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { appBinary, e2eDir, helperBinary } from './paths.mjs';

const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(check, { timeout = 15000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
}

export const identifier = 'com.veltrin.kavlor-desktop';

/**
 * Starts a desktop session. `backend` ({url, anonKey}) sets the sync worker's
 * environment. Returns the session with its home, directories, environment,
 * tray and window helpers.
 */
export async function startDesktop({ backend } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'kavlor-e2e-home-'));
  const dirs = {
    home,
    data: join(home, '.local', 'share'),
    config: join(home, '.config'),
    cache: join(home, '.cache'),
    runtime: join(home, '.runtime'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  const appLocalData = join(dirs.data, identifier);
  const items = join(home, 'tray-items');
  const addressFile = join(home, 'bus-address');

  // dbus-run-session keeps the bus for as long as the tray host runs.
  const bus = spawn(
    'dbus-run-session',
    [
      `--config-file=${join(e2eDir, 'lib', 'session-bus.conf')}`,
      '--',
      'sh',
      '-c',
      'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$1.tmp" && mv "$1.tmp" "$1" && exec "$2" watch "$3"',
      'sh',
      addressFile,
      helperBinary,
      items,
    ],
    // The daemon's own notices (fd limits) are noise here.
    { stdio: ['ignore', 'pipe', 'ignore'], detached: true },
  );
  await waitFor(() => existsSync(addressFile), { what: 'the session bus' });
  await new Promise((resolve, reject) => {
    bus.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    bus.once('exit', (code) => reject(new Error(`tray host ended with ${code}`)));
  });

  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    DBUS_SESSION_BUS_ADDRESS: readFileSync(addressFile, 'utf8'),
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    GTK_A11Y: 'none',
    VITE_SUPABASE_URL: backend?.url ?? '',
    VITE_SUPABASE_ANON_KEY: backend?.anonKey ?? '',
  };

  const helper = async (...args) => (await run(helperBinary, args, { env, timeout: 10000 })).stdout.trim();
  const children = new Set();

  const session = {
    home,
    dirs,
    appLocalData,
    env,
    helper,
    tray: {
      /** Labels of the tray item's menu, in display order (waits for the item). */
      labels: () =>
        waitFor(async () => (await helper('tray-labels', items)).split('\n').filter(Boolean), { what: 'the tray item' }),
      click: async (label) => {
        await session.tray.labels();
        await helper('tray-click', items, label);
      },
    },
    window: {
      /** {mapped, width, height} of the window titled "Kavlor", or null. */
      state: async (title = 'Kavlor') => {
        try {
          const [map, size] = (await helper('window', title)).split(' ');
          const [width, height] = size.split('x').map(Number);
          return { mapped: map === 'mapped', width, height };
        } catch {
          return null;
        }
      },
      close: (title = 'Kavlor') => helper('close-window', title),
      key: (keysym, ctrl = false, title = 'Kavlor') => helper('key', title, keysym, ...(ctrl ? ['ctrl'] : [])),
    },
    /** Starts the application itself (no WebDriver), `extraEnv` added; resolves `exited` with its status. */
    launch(args = [], { stderr = 'inherit', env: extraEnv = {} } = {}) {
      const child = spawn(appBinary, args, { env: { ...env, ...extraEnv }, stdio: ['ignore', 'inherit', stderr] });
      children.add(child);
      const exited = new Promise((resolve) =>
        child.once('exit', (code, signal) => {
          children.delete(child);
          resolve(signal ? `signal ${signal}` : code);
        }),
      );
      return { child, exited };
    },
    /** Starts a process with this session's environment, ended with the session. */
    spawn(command, args, options = {}) {
      const child = spawn(command, args, { env, stdio: ['ignore', 'inherit', 'inherit'], ...options });
      children.add(child);
      child.once('exit', () => children.delete(child));
      return child;
    },
    /** Ends every process of the session and removes its home; never throws. */
    async stop() {
      const waits = [...children].map((child) => new Promise((resolve) => child.once('exit', resolve)));
      for (const child of children) child.kill('SIGKILL');
      await Promise.race([Promise.all(waits), sleep(3000)]);
      try {
        process.kill(-bus.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      // Web processes may still be writing their caches for a moment.
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {
        // a temporary folder left behind is not a failure of the test
      }
    },
  };
  return session;
}
