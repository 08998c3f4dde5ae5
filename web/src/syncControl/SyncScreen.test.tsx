import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { promises as fsp } from 'node:fs';
import { tmpdir } from 'node:os';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AbortFlag, BackupProgress } from '../backupRun';
import { setTransport } from '../bridge';
import { ERROR_TEXT_LIMIT } from '../errorText';
import { createNodeHost, type NodeHost } from '../testing/nodeHost';
import { backgroundResync, createResyncBookkeeping } from './backgroundResync';
import { StatusStrip } from './StatusStrip';
import { SyncScreen } from './SyncScreen';
import { formatSyncTime, unfinishedText } from './rules';

const NOW = Date.parse('2026-03-10T12:00:00.000Z');
const minutesAgo = (m: number) => new Date(NOW - m * 60_000).toISOString();

let root: string;
let folder: string;
let host: NodeHost;
beforeEach(async () => {
  root = await fsp.mkdtemp(nodePath.join(tmpdir(), 'kavlor-sync-'));
  folder = nodePath.join(root, 'backup');
  await fsp.mkdir(folder);
  host = createNodeHost(root);
  setTransport(host);
});
afterEach(async () => {
  cleanup();
  setTransport(null);
  await fsp.rm(root, { recursive: true, force: true });
});

async function writeSummaries(hospitalsText: string | null, revenueTime: string | null) {
  if (hospitalsText !== null) await fsp.writeFile(nodePath.join(folder, 'hospitals_summary.json'), hospitalsText);
  if (revenueTime !== null) {
    await fsp.writeFile(
      nodePath.join(folder, 'revenue_summary.json'),
      JSON.stringify({ backup_metadata: { downloaded_at: revenueTime, source: 'supabase_rpc' } }),
    );
  }
}
const summaryAt = (time: unknown) => JSON.stringify({ hospitals: [], backup_metadata: { downloaded_at: time } });

interface Deferred {
  resolve(outcome?: unknown): void;
  reject(e: unknown): void;
}

function controlledRun() {
  const calls: { folder: string; onProgress: (p: BackupProgress) => void; flag: AbortFlag; done: Deferred }[] = [];
  const run = vi.fn((f: string, onProgress: (p: BackupProgress) => void, flag: AbortFlag) => {
    return new Promise<unknown>((resolve, reject) => {
      calls.push({
        folder: f,
        onProgress,
        flag,
        done: { resolve: (outcome = 'completed') => resolve(outcome), reject },
      });
    });
  });
  return { run, calls };
}

function show(props: Partial<Parameters<typeof SyncScreen>[0]> & { run: Parameters<typeof SyncScreen>[0]['run'] }) {
  const onSyncingChange = vi.fn();
  const onBackupStatusChange = vi.fn();
  const view = render(
    <SyncScreen
      backupFolder={folder}
      onSyncingChange={onSyncingChange}
      onBackupStatusChange={onBackupStatusChange}
      now={() => NOW}
      {...props}
    />,
  );
  return { onSyncingChange, onBackupStatusChange, view };
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 100)));

describe('the automatic rule', () => {
  it.each([
    ['no summary file', true, null, null],
    ['a backup 59 minutes old', false, summaryAt(minutesAgo(59)), minutesAgo(59)],
    ['a backup 61 minutes old', true, summaryAt(minutesAgo(61)), minutesAgo(61)],
    ['a backup exactly one hour old', false, summaryAt(minutesAgo(60)), minutesAgo(60)],
    ['a summary without backup_metadata', true, JSON.stringify({ hospitals: [] }), null],
    ['a time that is no time', false, summaryAt('yesterday'), minutesAgo(5)],
    ['a time ahead', false, summaryAt(minutesAgo(-30)), minutesAgo(-30)],
    ['a summary that is not JSON', true, '{"hospitals": [', null],
    ['a recent run that did not complete, after an old complete one', true, summaryAt(minutesAgo(5)), minutesAgo(90)],
    [
      'a recent run that did not complete, after a recent complete one',
      false,
      summaryAt(minutesAgo(5)),
      minutesAgo(30),
    ],
    ['a recent run and no complete one', true, summaryAt(minutesAgo(5)), null],
  ])('%s: starts a run = %s', async (_, starts, hospitals, revenue) => {
    await writeSummaries(hospitals, revenue);
    const { run } = controlledRun();
    show({ run });
    if (starts) {
      await waitFor(() => expect(run).toHaveBeenCalledTimes(1));
    } else {
      // The rule's last read is the revenue summary; once it has been answered the rule has decided.
      const readRevenue = () => host.calls.some((c) => String(c.args.path).endsWith('revenue_summary.json'));
      await waitFor(() => expect(readRevenue()).toBe(true));
    }
    await settle();
    expect(run).toHaveBeenCalledTimes(starts ? 1 : 0);
  });

  it('shows and reports the time it read, or Never and null', async () => {
    const time = minutesAgo(10);
    await writeSummaries(summaryAt(time), time);
    const { run } = controlledRun();
    const { onBackupStatusChange } = show({ run });
    expect(await screen.findByText(formatSyncTime(time))).toBeInTheDocument();
    expect(onBackupStatusChange).toHaveBeenCalledWith({ lastSynced: time, lastComplete: time });

    await fsp.writeFile(nodePath.join(folder, 'hospitals_summary.json'), JSON.stringify({ hospitals: [] }));
    const other = show({ run });
    await waitFor(() =>
      expect(other.onBackupStatusChange).toHaveBeenCalledWith({ lastSynced: null, lastComplete: time }),
    );
    expect(other.view.container).toHaveTextContent('Last synced: Never');
  });

  it('keeps the shell time and shows Never when there is no summary', async () => {
    const { run } = controlledRun();
    const { onBackupStatusChange, view } = show({ run });
    await settle();
    expect(onBackupStatusChange).not.toHaveBeenCalled();
    expect(view.container).toHaveTextContent('Last synced: Never');
  });

  it('waits while the folder chooser is open and applies once it is confirmed', async () => {
    const { run } = controlledRun();
    const { view, onSyncingChange, onBackupStatusChange } = show({ run, autoBackupPaused: true });
    await settle();
    expect(run).not.toHaveBeenCalled();
    view.rerender(
      <SyncScreen
        backupFolder={folder}
        onSyncingChange={onSyncingChange}
        onBackupStatusChange={onBackupStatusChange}
        now={() => NOW}
        run={run}
        autoBackupPaused={false}
      />,
    );
    await settle();
    expect(run).toHaveBeenCalledTimes(1);
    expect(run.mock.calls[0][0]).toBe(folder);
  });
});

describe('a run of the screen', () => {
  it('shows its progress, cancels through the flag and then says that the backup did not finish', async () => {
    const { run, calls } = controlledRun();
    const { onSyncingChange, onBackupStatusChange } = show({ run });
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(onSyncingChange).toHaveBeenLastCalledWith(true);
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeDisabled();

    act(() => calls[0].onProgress({ phase: 'media', totalFiles: 8, completedFiles: 3, currentItem: 'photo_002.jpg' }));
    expect(screen.getByText('Downloading media…')).toBeInTheDocument();
    expect(screen.getByText('3 / 8 files')).toBeInTheDocument();
    expect(screen.getByText('photo_002.jpg')).toBeInTheDocument();
    expect(screen.getByRole('progressbar').firstElementChild).toHaveStyle({ width: '38%' });

    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(calls[0].flag.aborted).toBe(true);
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();

    const time = minutesAgo(1);
    await writeSummaries(summaryAt(time), null);
    await act(async () => calls[0].done.resolve());
    await waitFor(() => expect(onSyncingChange).toHaveBeenLastCalledWith(false));
    expect(onBackupStatusChange).toHaveBeenLastCalledWith({ lastSynced: time, lastComplete: null });
    expect(await screen.findByText(`${unfinishedText(time)}.`)).toBeInTheDocument();
    expect(screen.getByText(/^Last synced:/)).toHaveTextContent('Last synced: Never');
    expect(screen.queryByText('Cancel')).toBeNull();
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeEnabled();
  });

  it('shows an empty bar for a record without files', async () => {
    const { run, calls } = controlledRun();
    show({ run });
    await waitFor(() => expect(calls).toHaveLength(1));
    act(() =>
      calls[0].onProgress({ phase: 'hospitals', totalFiles: 0, completedFiles: 0, currentItem: 'Fetching hospitals…' }),
    );
    expect(screen.getByText('Fetching hospital data…')).toBeInTheDocument();
    expect(screen.getByText('0 / 0 files')).toBeInTheDocument();
    expect(screen.getByRole('progressbar').firstElementChild).toHaveStyle({ width: '0%' });
  });

  it('shows a failure, enables "Sync now" again and clears the message on the next run', async () => {
    const { run, calls } = controlledRun();
    show({ run });
    await waitFor(() => expect(calls).toHaveLength(1));
    await act(async () => calls[0].done.reject(new Error('cases fetch: connection refused')));
    expect(await screen.findByRole('alert')).toHaveTextContent('cases fetch: connection refused');
    const button = screen.getByRole('button', { name: 'Sync now' });
    expect(button).toBeEnabled();
    await userEvent.click(button);
    expect(calls).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => calls[1].done.reject('a host error text'));
    expect(await screen.findByRole('alert')).toHaveTextContent('a host error text');
  });

  it('shows a failure that carries a whole answer as one short line', async () => {
    const { run, calls } = controlledRun();
    show({ run });
    await waitFor(() => expect(calls).toHaveLength(1));
    const body = JSON.stringify([{ full_name: 'Jane Roe', notes: 'fee 1200' }], null, 2).repeat(1000);
    await act(async () => calls[0].done.reject(new Error(`cases fetch: ${body}`)));
    const shown = (await screen.findByRole('alert')).textContent ?? '';
    expect(shown.startsWith('cases fetch: [ { "full_name": "Jane Roe"')).toBe(true);
    expect(shown).not.toMatch(/[\r\n]/);
    expect(Array.from(shown).length).toBeLessThanOrEqual(ERROR_TEXT_LIMIT);
  });
});

describe('a failed run', () => {
  it('says that the backup did not finish, beside the last complete one and the failure', async () => {
    const complete = minutesAgo(30);
    await writeSummaries(summaryAt(minutesAgo(31)), complete);
    const { run, calls } = controlledRun();
    const { onBackupStatusChange } = show({ run });
    await userEvent.click(await screen.findByRole('button', { name: 'Sync now' }));
    expect(calls).toHaveLength(1);
    const time = minutesAgo(1);
    await writeSummaries(summaryAt(time), null);
    await act(async () => calls[0].done.reject(new Error('storage: connection refused')));
    expect(await screen.findByRole('alert')).toHaveTextContent('storage: connection refused');
    expect(await screen.findByText(`${unfinishedText(time)}.`)).toBeInTheDocument();
    expect(screen.getByText(/^Last synced:/)).toHaveTextContent(`Last synced: ${formatSyncTime(complete)}`);
    expect(onBackupStatusChange).toHaveBeenLastCalledWith({ lastSynced: time, lastComplete: complete });
  });
});

describe('a run active on the folder', () => {
  const media = (completedFiles: number) => ({
    phase: 'media' as const,
    totalFiles: 4,
    completedFiles,
    currentItem: `photo_00${completedFiles}.jpg`,
  });

  it('is shown with its progress and "Cancel" by the screen shown again, and then what it left', async () => {
    const { run, calls } = controlledRun();
    const first = show({ run });
    await waitFor(() => expect(calls).toHaveLength(1));
    act(() => calls[0].onProgress(media(1)));
    first.view.unmount();

    show({ run });
    expect(await screen.findByText('1 / 4 files')).toBeInTheDocument();
    expect(screen.getByText('photo_001.jpg')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeDisabled();
    await settle();
    expect(calls).toHaveLength(1);
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(calls[0].flag.aborted).toBe(true);

    const time = minutesAgo(1);
    await writeSummaries(summaryAt(time), time);
    await act(async () => calls[0].done.resolve('stopped'));
    expect(await screen.findByText(formatSyncTime(time))).toBeInTheDocument();
    expect(screen.queryByText('Cancel')).toBeNull();
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeEnabled();
  });

  it('is shown for a background re-sync, whose "Cancel" ends it and the run asked for after it', async () => {
    const complete = minutesAgo(4);
    await writeSummaries(summaryAt(minutesAgo(5)), complete);
    const { run, calls } = controlledRun();
    const shell = {
      bookkeeping: createResyncBookkeeping(),
      backupFolder: () => folder,
      setSyncing: vi.fn(),
      clearPendingEdits: vi.fn(),
      setBackupStatus: vi.fn(),
      run,
    };
    const background = backgroundResync(shell);
    show({ run });
    await waitFor(() => expect(calls).toHaveLength(1));
    await backgroundResync(shell);
    act(() => calls[0].onProgress(media(2)));
    expect(await screen.findByText('2 / 4 files')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeDisabled();

    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(calls[0].flag.aborted).toBe(true);
    const time = minutesAgo(0);
    await writeSummaries(summaryAt(time), null);
    await act(async () => calls[0].done.resolve('stopped'));
    await background;
    expect(calls).toHaveLength(1);
    expect(shell.clearPendingEdits).toHaveBeenCalledTimes(1);
    expect(shell.setBackupStatus).toHaveBeenCalledWith({ lastSynced: time, lastComplete: complete });
    expect(await screen.findByText(`${unfinishedText(time)}.`)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeEnabled();
  });
});

describe('the status strip', () => {
  const started = '2026-03-10T12:00:00.000Z';
  const completed = '2026-03-10T11:02:00.000Z';
  it.each([
    [true, null, null, 'Syncing…'],
    [false, null, null, 'Not yet synced'],
    [false, started, '2026-03-10T12:03:00.000Z', `Last synced: ${formatSyncTime(started)}`],
    [
      false,
      started,
      completed,
      `Last synced: ${formatSyncTime(completed)} · The last backup, started ${formatSyncTime(started)}, did not finish`,
    ],
    [false, started, null, `Not yet synced · The last backup, started ${formatSyncTime(started)}, did not finish`],
    [true, started, completed, 'Syncing…'],
  ])('syncing %s, last synced %s, last complete %s: %s', (syncing, lastSynced, lastComplete, text) => {
    render(<StatusStrip syncing={syncing} lastSynced={lastSynced} lastComplete={lastComplete} />);
    expect(screen.getByRole('status')).toHaveTextContent(text, { normalizeWhitespace: true });
  });
});
