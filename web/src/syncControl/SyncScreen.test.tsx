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
import { StatusStrip } from './StatusStrip';
import { SyncScreen } from './SyncScreen';
import { formatSyncTime } from './rules';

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
  resolve(): void;
  reject(e: unknown): void;
}

function controlledRun() {
  const calls: { folder: string; onProgress: (p: BackupProgress) => void; flag: AbortFlag; done: Deferred }[] = [];
  const run = vi.fn((f: string, onProgress: (p: BackupProgress) => void, flag: AbortFlag) => {
    return new Promise<unknown>((resolve, reject) => {
      calls.push({ folder: f, onProgress, flag, done: { resolve: () => resolve('completed'), reject } });
    });
  });
  return { run, calls };
}

function show(props: Partial<Parameters<typeof SyncScreen>[0]> & { run: Parameters<typeof SyncScreen>[0]['run'] }) {
  const onSyncingChange = vi.fn();
  const onLastSyncedChange = vi.fn();
  const view = render(
    <SyncScreen
      backupFolder={folder}
      onSyncingChange={onSyncingChange}
      onLastSyncedChange={onLastSyncedChange}
      now={() => NOW}
      {...props}
    />,
  );
  return { onSyncingChange, onLastSyncedChange, view };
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
    const { onLastSyncedChange } = show({ run });
    expect(await screen.findByText(formatSyncTime(time))).toBeInTheDocument();
    expect(onLastSyncedChange).toHaveBeenCalledWith(time);

    await fsp.writeFile(nodePath.join(folder, 'hospitals_summary.json'), JSON.stringify({ hospitals: [] }));
    const other = show({ run });
    await waitFor(() => expect(other.onLastSyncedChange).toHaveBeenCalledWith(null));
    expect(other.view.container).toHaveTextContent('Last synced: Never');
  });

  it('keeps the shell time and shows Never when there is no summary', async () => {
    const { run } = controlledRun();
    const { onLastSyncedChange, view } = show({ run });
    await settle();
    expect(onLastSyncedChange).not.toHaveBeenCalled();
    expect(view.container).toHaveTextContent('Last synced: Never');
  });

  it('waits while the folder chooser is open and applies once it is confirmed', async () => {
    const { run } = controlledRun();
    const { view, onSyncingChange, onLastSyncedChange } = show({ run, autoBackupPaused: true });
    await settle();
    expect(run).not.toHaveBeenCalled();
    view.rerender(
      <SyncScreen
        backupFolder={folder}
        onSyncingChange={onSyncingChange}
        onLastSyncedChange={onLastSyncedChange}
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
  it('shows its progress, cancels through the flag and then shows the run time', async () => {
    const { run, calls } = controlledRun();
    const { onSyncingChange, onLastSyncedChange } = show({ run });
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
    expect(onLastSyncedChange).toHaveBeenLastCalledWith(time);
    expect(screen.getByText(formatSyncTime(time))).toBeInTheDocument();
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

describe('the status strip', () => {
  it.each([
    [true, null, 'Syncing…'],
    [false, null, 'Not yet synced'],
    [false, '2026-03-10T12:00:00.000Z', `Last synced: ${formatSyncTime('2026-03-10T12:00:00.000Z')}`],
  ])('syncing %s, last synced %s: %s', (syncing, lastSynced, text) => {
    render(<StatusStrip syncing={syncing} lastSynced={lastSynced} />);
    expect(screen.getByRole('status')).toHaveTextContent(text);
  });
});
