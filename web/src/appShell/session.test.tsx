// The session rules against the stand-in, with the real backend client and real files.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createClient } from '@supabase/supabase-js';
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackend, setBackend, type Backend } from '../backend';
import { setTransport } from '../bridge';
import { createHeldFetch } from '../testing/heldFetch';
import { tabTo } from '../testing/keyboard';
import { createNodeHost, type NodeHost } from '../testing/nodeHost';
import { startStandin, type Standin } from '../testing/standin';
import { activeBackupCount, stopAllBackups } from '../backupRun';
import { AppRoot } from './AppRoot';
import type { ShellFlows } from './flows';
import { applyStartupSessionRule, backupFolderKey, NO_REMEMBER_KEY } from './localSettings';
import { LoginScreen } from './LoginScreen';
import { delay, signIn } from './session';
import { ThemeProvider } from './theme';

let standin: Standin;
let host: NodeHost;
let root: string;
let clients: Backend[];
let flowCalls: [string, string][];
let nativeSessions: { userId: unknown; accessToken: unknown }[];

const flows: ShellFlows = {
  restoreOrRegisterDevice: async (userId) => void flowCalls.push(['device', userId]),
  loadProfile: async (userId) => void flowCalls.push(['profile', userId]),
};

function backend(fetchImpl?: typeof fetch): Backend {
  const client = fetchImpl
    ? createClient(standin.url, standin.anonKey, { global: { fetch: fetchImpl } })
    : createBackend({ supabaseUrl: standin.url, anonKey: standin.anonKey });
  clients.push(client);
  return client;
}

// Fails as the web view's fetch does when a connection is refused or cut.
const webViewFetch: typeof fetch = (input, init) =>
  fetch(input, init).catch(() => {
    throw new TypeError('Load failed');
  });

const sessionKeys = () => Object.keys(localStorage).filter((k) => k.startsWith('sb-'));
const tokenRequests = () => standin.log.forRoute('auth:token', 'POST').length;

/** The shell with recording flows, or with the real device and profile flows. */
function renderApp(
  client: Backend,
  { realFlows = false, signOutWaitMs }: { realFlows?: boolean; signOutWaitMs?: number } = {},
) {
  setBackend(client);
  return render(
    <ThemeProvider>
      <AppRoot
        backend={client}
        storage={localStorage}
        flows={realFlows ? undefined : flows}
        signOutWaitMs={signOutWaitMs}
      />
    </ThemeProvider>,
  );
}

async function signInThroughForm(account: { email: string; password: string }, remember = false) {
  await userEvent.type(screen.getByPlaceholderText('Email'), `  ${account.email} `);
  await userEvent.type(screen.getByPlaceholderText('Password'), account.password);
  if (remember) await userEvent.click(screen.getByRole('checkbox', { name: 'Remember password' }));
  await userEvent.click(screen.getByRole('button', { name: 'Sign In' }));
}

async function signOutThroughHeader() {
  await userEvent.click(screen.getByRole('button', { name: 'Log out' }));
  await screen.findByRole('button', { name: 'Sign In' });
}

/** The native side knows no device name yet, suggests one and registers any. */
function hostAsksForDeviceName() {
  host.native.try_restore_device_registration = () => false;
  host.native.get_suggested_device_name = () => 'Clinic desktop';
  host.native.register_device_on_launch = () => true;
}

/** The "case_data.json" of a case in the backup folder, wherever the run placed it. */
function caseFileOf(folder: string, caseId: string): unknown {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const file = join(folder, entry.name, 'case_data.json');
    if (!entry.isDirectory() || !existsSync(file)) continue;
    const record = JSON.parse(readFileSync(file, 'utf8')) as { case_id?: unknown };
    if (String(record.case_id) === caseId) return record;
  }
  return undefined;
}

const shellShown = () => screen.findByRole('button', { name: 'Log out' });
const chooserTitle = () => screen.queryByRole('heading', { name: 'Choose your backup folder' });

beforeAll(async () => {
  standin = await startStandin({ size: 'small' });
});
afterAll(async () => {
  // A stopped run's screen still reports its end a moment later; let that land
  // while the page environment exists.
  await new Promise((resolve) => setTimeout(resolve, 200));
  await standin.close();
});

beforeEach(() => {
  localStorage.clear();
  standin.log.clear();
  standin.faults.clear();
  root = mkdtempSync(join(tmpdir(), 'shell-'));
  host = createNodeHost(root);
  nativeSessions = [];
  host.native.store_session = (args) => {
    nativeSessions.push({ userId: args.userId, accessToken: args.accessToken });
    return null;
  };
  setTransport(host);
  clients = [];
  flowCalls = [];
});

afterEach(async () => {
  cleanup();
  await stopAllBackups();
  for (const client of clients) await client.auth.stopAutoRefresh();
  standin.setOffline(false);
  setTransport(null);
  setBackend(null);
  rmSync(root, { recursive: true, force: true });
});

describe('kept and forgotten sessions', () => {
  it.each([
    [true, 'restores the session at the next start'],
    [false, 'forgets the session at the next start'],
  ])('Remember password %s %s', async (remember) => {
    const [account] = standin.accounts;
    const first = renderApp(backend());
    await signInThroughForm(account, remember);
    await shellShown();
    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await waitFor(() => expect(chooserTitle()).toBeNull());
    expect(localStorage.getItem(NO_REMEMBER_KEY)).toBe(remember ? null : '1');
    expect(sessionKeys()).toEqual(['sb-127-auth-token']);
    first.unmount();
    flowCalls = [];
    standin.log.clear();

    // The next start of the page.
    applyStartupSessionRule(localStorage);
    const next = backend();
    renderApp(next);
    if (remember) {
      await shellShown();
      expect(chooserTitle()).toBeNull();
      expect(flowCalls).toEqual([
        ['device', account.userId],
        ['profile', account.userId],
      ]);
    } else {
      await act(async () => void (await next.auth.getSession()));
      expect(screen.getByRole('button', { name: 'Sign In' })).toBeInTheDocument();
      expect(sessionKeys()).toEqual([]);
      expect(localStorage.getItem(NO_REMEMBER_KEY)).toBeNull();
      expect(flowCalls).toEqual([]);
      expect(standin.log.forRoute('auth:token')).toHaveLength(0);
    }
  });

  it('hands every refreshed token to the native side', async () => {
    const client = backend();
    renderApp(client);
    await signInThroughForm(standin.accounts[0]);
    await shellShown();
    const { data } = await client.auth.refreshSession();
    await waitFor(() => expect(nativeSessions.at(-1)?.accessToken).toBe(data.session!.access_token));
    expect(nativeSessions.at(-1)?.userId).toBe(standin.accounts[0].userId);
  });
});

describe('sign-in', () => {
  function renderLogin(client: Backend, waits: number[] = []) {
    const logins: [string, string][] = [];
    render(
      <LoginScreen
        auth={client.auth}
        storage={localStorage}
        wait={async (ms) => void waits.push(ms)}
        onLogin={(userId, token) => logins.push([userId, token])}
      />,
    );
    return logins;
  }

  it.each([
    ['"Load failed"', { status: 400, body: { msg: 'Load failed' }, times: 1 }, 2, null],
    [
      'a message naming the network',
      { status: 400, body: { msg: 'NetworkError when attempting to fetch resource.' }, times: 1 },
      2,
      null,
    ],
    ['the same failure twice', { status: 400, body: { msg: 'load FAILED' }, times: 2 }, 2, 'load FAILED'],
    ['another message', { status: 400, body: { msg: 'Email not confirmed' }, times: 1 }, 1, 'Email not confirmed'],
  ])('after %s sends $2 request(s)', async (_, fault, requests, shown) => {
    standin.faults.set('auth:token', fault);
    const waits: number[] = [];
    const logins = renderLogin(backend(), waits);
    await signInThroughForm(standin.accounts[0]);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Sign In' })).toBeEnabled());
    expect(tokenRequests()).toBe(requests);
    expect(waits).toEqual(requests === 2 ? [800] : []);
    if (shown === null) {
      expect(logins).toEqual([[standin.accounts[0].userId, expect.any(String)]]);
    } else {
      expect(screen.getByRole('alert')).toHaveTextContent(shown);
      expect(logins).toEqual([]);
    }
  });

  it('sends again after a cut connection, once the pause is over', async () => {
    standin.faults.set('auth:token', { offline: true, times: 1 });
    let endPause = () => {};
    const paused = new Promise<void>((resolve) => (endPause = resolve));
    const logins: string[] = [];
    render(
      <LoginScreen
        auth={backend(webViewFetch).auth}
        storage={localStorage}
        wait={(ms) => (expect(ms).toBe(800), paused)}
        onLogin={(userId) => logins.push(userId)}
      />,
    );
    await signInThroughForm(standin.accounts[0]);
    await waitFor(() => expect(tokenRequests()).toBe(1));
    expect(screen.getByRole('button', { name: 'Signing in…' })).toBeDisabled();
    await act(async () => endPause());
    await waitFor(() => expect(logins).toEqual([standin.accounts[0].userId]));
    expect(tokenRequests()).toBe(2);
  });

  it('shows the backend message for a wrong password at once and keeps the fields', async () => {
    const logins = renderLogin(backend());
    await signInThroughForm({ email: standin.accounts[0].email, password: 'wrong' });
    expect(await screen.findByRole('alert')).toHaveTextContent('Invalid login credentials');
    expect(tokenRequests()).toBe(1);
    expect(standin.log.forRoute('auth:token')[0].body).toMatchObject({
      email: standin.accounts[0].email,
      password: 'wrong',
    });
    expect(screen.getByPlaceholderText('Email')).toHaveValue(standin.accounts[0].email);
    expect(screen.getByPlaceholderText('Password')).toHaveValue('wrong');
    expect(localStorage.getItem(NO_REMEMBER_KEY)).toBeNull();
    expect(logins).toEqual([]);
  });

  it('sends empty fields as they are', async () => {
    renderLogin(backend());
    await userEvent.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByRole('alert')).not.toBeEmptyDOMElement();
    expect(standin.log.forRoute('auth:token')[0].body).toMatchObject({ email: '', password: '' });
  });
});

describe('sign-in answers the client cannot produce against a backend', () => {
  it.each([
    ['neither error nor session', { data: { session: null }, error: null }],
    ['an error without a message', { data: { session: null }, error: { message: '' } }],
  ])('%s shows "Sign in failed"', async (_, answer) => {
    const auth = { signInWithPassword: async () => answer } as unknown as Backend['auth'];
    expect(await signIn(auth, 'a@b', 'p')).toEqual({ message: 'Sign in failed' });
  });

  it('pauses for the given time', async () => {
    vi.useFakeTimers();
    try {
      let done = false;
      void delay(800).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(799);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(done).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('backup folder per user', () => {
  const defaultFolder = () => join(root, 'local-data', 'backup');

  it('offers the default folder at a first sign-in, stores the confirmed one per user, and makes it again', async () => {
    const [first, second] = standin.accounts;
    renderApp(backend());
    await signInThroughForm(first);
    await shellShown();
    expect(chooserTitle()).toBeInTheDocument();
    expect(screen.getByText(defaultFolder())).toBeInTheDocument();
    expect(existsSync(defaultFolder())).toBe(false);

    host.dialogAnswer = null;
    await userEvent.click(screen.getByRole('button', { name: 'Browse…' }));
    expect(screen.getByText(defaultFolder())).toBeInTheDocument();
    const chosen = join(root, 'chosen', 'cases');
    host.dialogAnswer = chosen;
    await userEvent.click(screen.getByRole('button', { name: 'Browse…' }));
    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await waitFor(() => expect(chooserTitle()).toBeNull());
    expect(existsSync(chosen)).toBe(true);
    expect(localStorage.getItem(backupFolderKey(first.userId))).toBe(chosen);

    await signOutThroughHeader();
    await signInThroughForm(second);
    await shellShown();
    expect(screen.getByText(defaultFolder())).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await waitFor(() => expect(existsSync(defaultFolder())).toBe(true));
    expect(localStorage.getItem(backupFolderKey(second.userId))).toBe(defaultFolder());

    await signOutThroughHeader();
    rmSync(chosen, { recursive: true });
    await signInThroughForm(first);
    await shellShown();
    expect(chooserTitle()).toBeNull();
    expect(existsSync(chosen)).toBe(true);
  });

  it('opens the chooser with a message when the stored folder cannot be made', async () => {
    const [account] = standin.accounts;
    writeFileSync(join(root, 'a-file'), '');
    const unusable = join(root, 'a-file', 'backup');
    localStorage.setItem(backupFolderKey(account.userId), unusable);
    renderApp(backend());
    await signInThroughForm(account);
    await shellShown();
    expect(chooserTitle()).toBeInTheDocument();
    expect(screen.getByText(unusable)).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('Your backup folder could not be opened');
    expect(flowCalls.map(([flow]) => flow)).toEqual(['device', 'profile']);

    // Confirming the same unusable folder keeps the chooser; another folder closes it.
    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    expect(chooserTitle()).toBeInTheDocument();
    host.dialogAnswer = join(root, 'elsewhere');
    await userEvent.click(screen.getByRole('button', { name: 'Browse…' }));
    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await waitFor(() => expect(chooserTitle()).toBeNull());
    expect(localStorage.getItem(backupFolderKey(account.userId))).toBe(join(root, 'elsewhere'));
  });

  it('asks again for a stored folder the host does not let it write to, offering the default folder', async () => {
    const [account] = standin.accounts;
    const ungranted = join(root, 'chosen-long-ago');
    localStorage.setItem(backupFolderKey(account.userId), ungranted);
    const made: string[] = [];
    host.overrides['plugin:fs|mkdir'] = async (a) => {
      const path = String(a.path);
      if (path.startsWith(ungranted)) throw new Error(`forbidden path: ${path}`);
      made.push(path);
      await mkdir(path, { recursive: true });
      return null;
    };
    renderApp(backend());
    await signInThroughForm(account);
    await shellShown();
    expect(chooserTitle()).toBeInTheDocument();
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent(`Kavlor needs your permission again to use your backup folder ${ungranted}.`);
    expect(alert).not.toHaveTextContent('forbidden path');
    expect(screen.getByText(defaultFolder())).toBeInTheDocument();

    // The folder shown is the app's own: "Get Started" adopts it at once.
    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await waitFor(() => expect(chooserTitle()).toBeNull());
    expect(made).toEqual([defaultFolder()]);
    expect(localStorage.getItem(backupFolderKey(account.userId))).toBe(defaultFolder());
  });

  it('stays on the sign-in screen when the data directory cannot be resolved', async () => {
    host.overrides['plugin:path|resolve_directory'] = () => {
      throw new Error('no data directory');
    };
    renderApp(backend());
    await signInThroughForm(standin.accounts[0]);
    await waitFor(() => expect(host.calls.some((c) => c.command === 'plugin:path|resolve_directory')).toBe(true));
    await act(async () => {});
    expect(screen.getByRole('button', { name: 'Sign In' })).toBeInTheDocument();
    expect(flowCalls).toEqual([]);
  });
});

describe('sign-out', () => {
  it('signs the client out, hands empty values to the native side and shows a fresh sign-in screen', async () => {
    const [account] = standin.accounts;
    localStorage.setItem(backupFolderKey(account.userId), join(root, 'kept'));
    renderApp(backend());
    await signInThroughForm(account, true);
    await shellShown();
    await userEvent.click(screen.getByRole('button', { name: 'Log out' }));
    expect(await screen.findByRole('button', { name: 'Sign In' })).toBeInTheDocument();
    expect(standin.log.forRoute('auth:logout', 'POST')).toHaveLength(1);
    expect(nativeSessions.at(-1)).toEqual({ userId: '', accessToken: '' });
    expect(sessionKeys()).toEqual([]);
    expect(screen.getByPlaceholderText('Email')).toHaveValue('');
    expect(screen.getByPlaceholderText('Password')).toHaveValue('');
    expect(screen.getByRole('checkbox', { name: 'Remember password' })).not.toBeChecked();
    expect(localStorage.getItem(backupFolderKey(account.userId))).toBe(join(root, 'kept'));
  });

  it('removes the stored session when the sign-out request fails', async () => {
    renderApp(backend());
    await signInThroughForm(standin.accounts[0], true);
    await shellShown();
    expect(sessionKeys()).toEqual(['sb-127-auth-token']);
    standin.setOffline(true);
    await userEvent.click(screen.getByRole('button', { name: 'Log out' }));
    expect(await screen.findByRole('button', { name: 'Sign In' })).toBeInTheDocument();
    expect(sessionKeys()).toEqual([]);
    expect(nativeSessions.at(-1)).toEqual({ userId: '', accessToken: '' });
  });
});

describe('from the keyboard alone', () => {
  /** The dialog that holds the focus now. */
  const focusedDialog = () => document.activeElement?.closest('[role="dialog"]')?.getAttribute('aria-labelledby');

  it('takes a first sign-in, Tab held in the dialog on top, and gives the focus back to the one beneath', async () => {
    hostAsksForDeviceName();
    const [account] = standin.accounts;
    renderApp(backend(), { realFlows: true });
    // The sign-in screen opens with the e-mail field focused.
    expect(await screen.findByRole('textbox', { name: 'Email' })).toHaveFocus();
    await userEvent.keyboard(account.email);
    await userEvent.tab();
    expect(screen.getByLabelText('Password')).toHaveFocus();
    await userEvent.keyboard(`${account.password}{Enter}`);

    const device = await screen.findByRole('dialog', { name: 'Name this device' });
    const name = within(device).getByRole('textbox', { name: 'Device name' });
    await waitFor(() => expect(name).toHaveValue('Clinic desktop'));
    expect(name).toHaveFocus();
    const top = focusedDialog();
    for (const shift of [false, false, false, true, true, true]) {
      await userEvent.tab({ shift });
      expect(focusedDialog()).toBe(top);
    }
    await tabTo(name);
    await userEvent.keyboard('{Enter}');
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Name this device' })).toBeNull());

    const chooser = screen.getByRole('dialog', { name: 'Choose your backup folder' });
    expect(within(chooser).getByRole('button', { name: 'Browse…' })).toHaveFocus();
    for (const shift of [false, false, false, true]) {
      await userEvent.tab({ shift });
      expect(chooser).toContainElement(document.activeElement as HTMLElement);
    }
    await tabTo(within(chooser).getByRole('button', { name: 'Get Started' }));
    await userEvent.keyboard('{Enter}');
    await waitFor(() => expect(chooserTitle()).toBeNull());
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeInTheDocument();
  });
});

describe('a sign-out on a stalled connection', () => {
  const ACCEPTED_WAIT = 200;

  it.each([
    ['the sign-out request', 'auth:logout'],
    ['a running backup’s read', 'rest:cases'],
  ])('shows that it is busy, gives up on %s and signs out', async (_, route) => {
    const [account] = standin.accounts;
    localStorage.setItem(backupFolderKey(account.userId), join(root, 'stalled'));
    standin.faults.set(route, { delayMs: 120_000 });
    renderApp(backend(), { signOutWaitMs: ACCEPTED_WAIT });
    await signInThroughForm(account, true);
    await shellShown();
    if (route.startsWith('rest:')) await waitFor(() => expect(standin.log.forRoute(route).length).toBeGreaterThan(0));
    await userEvent.click(screen.getByRole('button', { name: 'Log out' }));
    expect(screen.getByRole('button', { name: 'Logging out…' })).toBeDisabled();
    expect(await screen.findByRole('button', { name: 'Sign In' }, { timeout: 10_000 })).toBeInTheDocument();
    expect(sessionKeys()).toEqual([]);
    expect(activeBackupCount()).toBe(0);
    expect(nativeSessions.at(-1)).toEqual({ userId: '', accessToken: '' });

    // The client works again for the next sign-in.
    standin.faults.clear();
    await signInThroughForm(account);
    await shellShown();
  });
});

describe('the shell with the screens and flows it hosts', () => {
  const backupRequests = () => standin.log.filter((e) => e.route === 'rest:hospitals' || e.route === 'rest:cases');

  it('lays the device-name dialog over the chooser and holds the automatic backup until a folder is confirmed', async () => {
    hostAsksForDeviceName();
    const [account] = standin.accounts;
    renderApp(backend(), { realFlows: true });
    await signInThroughForm(account);
    const dialog = await screen.findByRole('dialog', { name: 'Name this device' });
    const chooser = screen.getByRole('dialog', { name: 'Choose your backup folder' });
    expect(chooser.compareDocumentPosition(dialog) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(nativeSessions[0]).toEqual({ userId: account.userId, accessToken: expect.any(String) as unknown });

    await waitFor(() => expect(screen.getByDisplayValue('Clinic desktop')).toBeInTheDocument());
    await userEvent.click(screen.getByRole('button', { name: 'Register device' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Name this device' })).toBeNull());
    expect(backupRequests()).toEqual([]);

    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await waitFor(() => expect(backupRequests().length).toBeGreaterThan(0));
  });

  it('stops the running backup at sign-out and lets nothing of it reach the next user', async () => {
    const [first, second] = standin.accounts;
    localStorage.setItem(backupFolderKey(first.userId), join(root, 'first'));
    renderApp(backend());
    await signInThroughForm(first);
    await shellShown();
    await waitFor(() => expect(backupRequests().length).toBeGreaterThan(0));
    await signOutThroughHeader();
    expect(activeBackupCount()).toBe(0);
    const logout = standin.log.forRoute('auth:logout')[0];
    expect(standin.log.filter((e) => e.seq > logout.seq && e.route.startsWith('rest:'))).toEqual([]);

    await signInThroughForm(second);
    await shellShown();
    expect(chooserTitle()).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Not yet synced');
  });

  it('backs up a correction whose save ends after its case was left, marking the case that was edited', async () => {
    const [account] = standin.accounts;
    const folder = join(root, 'edits');
    localStorage.setItem(backupFolderKey(account.userId), folder);
    const held = createHeldFetch();
    renderApp(backend(held.fetch));
    await signInThroughForm(account);
    await shellShown();
    const strip = screen.getByRole('status');
    await waitFor(() => expect(strip).toHaveTextContent('Last synced:'), { timeout: 20_000 });
    await userEvent.click(screen.getByRole('button', { name: 'Cases' }));
    const [edited, other] = (await screen.findAllByTestId('case-card')).map((c) => c.dataset.caseId!);
    const card = (id: string) => document.querySelector(`[data-testid="case-card"][data-case-id="${id}"]`)!;

    await userEvent.click(card(edited));
    const releaseSave = held.hold('PATCH', '/rest/v1/cases?');
    await userEvent.click(document.querySelector('[data-field="age_at_surgery"]')!);
    await userEvent.clear(screen.getByRole('textbox', { name: 'Age at surgery' }));
    await userEvent.keyboard('33{Enter}');
    await userEvent.click(screen.getByRole('button', { name: '← Back' }));
    await waitFor(() => expect(card(other)).toBeInTheDocument());
    await userEvent.click(card(other));
    await screen.findByRole('button', { name: '← Back' });

    const releaseRun = held.hold('GET', '/rest/v1/hospitals?');
    releaseSave();
    await waitFor(() => expect(strip).toHaveTextContent('Syncing…'));
    await userEvent.click(screen.getByRole('button', { name: '← Back' }));
    await waitFor(() => expect(card(edited)).toHaveAttribute('aria-disabled', 'true'));
    expect(card(other)).not.toHaveAttribute('aria-disabled');

    releaseRun();
    await waitFor(() => expect(card(edited)).not.toHaveAttribute('aria-disabled'), { timeout: 20_000 });
    expect(caseFileOf(folder, edited)).toHaveProperty('age_at_surgery', 33);
  });

  it('shows each screen under its tab', async () => {
    localStorage.setItem(backupFolderKey(standin.accounts[0].userId), join(root, 'tabs'));
    renderApp(backend());
    await signInThroughForm(standin.accounts[0]);
    await shellShown();
    for (const [tab, heading] of [
      ['Help', 'Syncing your cases'],
      ['About', 'About'],
      ['Sync', 'Sync'],
    ]) {
      await userEvent.click(screen.getByRole('button', { name: tab }));
      expect(screen.getByRole('button', { current: 'page' })).toHaveTextContent(tab);
      expect(await screen.findByRole('heading', { name: heading })).toBeInTheDocument();
    }
    await userEvent.click(screen.getByRole('button', { name: 'Profile' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Manage devices' }));
    expect(await screen.findByRole('heading', { name: 'Registered devices' })).toBeInTheDocument();
    expect(screen.getByRole('button', { current: 'page' })).toHaveTextContent('Profile');
    // The devices screen has no back control: its marked tab leads back to the profile.
    await userEvent.click(screen.getByRole('button', { name: 'Profile' }));
    expect(await screen.findByRole('button', { name: 'Manage devices' })).toBeInTheDocument();
  });
});
