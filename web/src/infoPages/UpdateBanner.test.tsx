import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../bridge';
import { deliverChannelMessage } from '../bridge/channel';
import type { DownloadEvent, UpdateInfo } from '../bridge/updater';
import { UpdateBanner } from './UpdateBanner';

const release: UpdateInfo = { rid: 7, currentVersion: '0.1.0', version: '0.2.0', body: 'Faster sync.' };

/** The updater and process commands as the native side answers them, driven by the test. */
function fakeUpdater(checkAnswer: () => Promise<UpdateInfo | null>) {
  const calls: string[] = [];
  let channel = 0;
  let finish: { resolve: () => void; reject: (e: string) => void } | null = null;
  let restartAnswer: () => Promise<null> = () => Promise.resolve(null);
  const transport: Transport = {
    invoke(command, args) {
      calls.push(command);
      if (command === 'plugin:updater|check') return checkAnswer();
      if (command === 'plugin:updater|download_and_install') {
        expect(args.rid).toBe(release.rid);
        channel = (args.onEvent as { __channel: number }).__channel;
        return new Promise((resolve, reject) => (finish = { resolve: () => resolve(null), reject }));
      }
      if (command === 'plugin:process|restart') return restartAnswer();
      return Promise.reject(`Command ${command} not found`);
    },
    invokeBinary: () => Promise.reject('unused'),
    fileUrl: () => '',
  };
  setTransport(transport);
  return {
    calls,
    emit: (event: DownloadEvent) => act(() => deliverChannelMessage(channel, event)),
    complete: () => act(async () => finish?.resolve()),
    fail: (reason = 'connection reset') => act(async () => finish?.reject(reason)),
    refuseRestart: () => (restartAnswer = () => Promise.reject('restart refused')),
  };
}

const banner = () => screen.queryByRole('complementary', { name: 'Application update' });
const button = (name: string) => screen.getByRole('button', { name });

describe('UpdateBanner', () => {
  afterEach(() => {
    cleanup();
    setTransport(null);
  });

  it.each([
    ['no newer release', () => Promise.resolve(null)],
    ['an unreachable endpoint', () => Promise.reject('error sending request')],
  ])('shows nothing for %s', async (_, answer) => {
    const updater = fakeUpdater(answer);
    render(<UpdateBanner />);
    await act(async () => {});
    expect(updater.calls).toEqual(['plugin:updater|check']);
    expect(banner()).toBeNull();
  });

  it('offers the release with its notes, and without notes only the version and the button', async () => {
    fakeUpdater(() => Promise.resolve(release));
    render(<UpdateBanner />);
    expect(await screen.findByText('Update available')).toBeInTheDocument();
    expect(screen.getByText('Kavlor 0.2.0')).toBeInTheDocument();
    expect(screen.getByText('Faster sync.')).toBeInTheDocument();
    cleanup();

    fakeUpdater(() => Promise.resolve({ ...release, body: '' }));
    render(<UpdateBanner />);
    await screen.findByText('Kavlor 0.2.0');
    expect(banner()!.querySelector('.update-banner-notes')).toBeNull();
    expect(button('Download & Install')).toBeInTheDocument();
  });

  it('shows the progress of a download of known length, then offers the restart', async () => {
    const updater = fakeUpdater(() => Promise.resolve(release));
    render(<UpdateBanner />);
    await userEvent.click(await screen.findByRole('button', { name: 'Download & Install' }));
    expect(screen.queryByRole('button', { name: 'Download & Install' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull();

    updater.emit({ event: 'Started', data: { contentLength: 12_345_678 } });
    expect(screen.getByText('Downloading (0%)')).toBeInTheDocument();
    updater.emit({ event: 'Progress', data: { chunkLength: 6_000_000 } });
    updater.emit({ event: 'Progress', data: { chunkLength: 172_839 } });
    expect(screen.getByText('Downloading (50%)')).toBeInTheDocument();
    expect(screen.getByText('6.2 / 12.3 MB')).toBeInTheDocument();
    expect(banner()!.querySelector<HTMLElement>('.update-banner-fill')!.style.width).toBe('50%');

    updater.emit({ event: 'Progress', data: { chunkLength: 6_172_839 } });
    updater.emit({ event: 'Finished' });
    await updater.complete();
    expect(screen.getByText('Update ready')).toBeInTheDocument();
    expect(screen.getByText('Installation complete. Restart to apply.')).toBeInTheDocument();

    await userEvent.click(button('Restart Now'));
    expect(updater.calls.at(-1)).toBe('plugin:process|restart');
  });

  it('pulses and shows no megabytes while the length is unknown', async () => {
    const updater = fakeUpdater(() => Promise.resolve(release));
    render(<UpdateBanner />);
    await userEvent.click(await screen.findByRole('button', { name: 'Download & Install' }));
    updater.emit({ event: 'Started', data: {} });
    updater.emit({ event: 'Progress', data: { chunkLength: 4_000_000 } });
    expect(screen.getByText('Downloading…')).toBeInTheDocument();
    expect(banner()!.querySelector('.update-banner-fill.indeterminate')).not.toBeNull();
    expect(screen.queryByText(/MB$/)).toBeNull();
  });

  it('returns to the offer when the download fails, and a new attempt starts from nothing', async () => {
    const updater = fakeUpdater(() => Promise.resolve(release));
    render(<UpdateBanner />);
    await userEvent.click(await screen.findByRole('button', { name: 'Download & Install' }));
    updater.emit({ event: 'Started', data: { contentLength: 1_000_000 } });
    updater.emit({ event: 'Progress', data: { chunkLength: 800_000 } });
    await updater.fail();
    expect(screen.getByText('Update available')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('The update was not installed: connection reset');

    await userEvent.click(button('Download & Install'));
    expect(screen.queryByRole('alert')).toBeNull();
    updater.emit({ event: 'Started', data: { contentLength: 1_000_000 } });
    updater.emit({ event: 'Progress', data: { chunkLength: 300_000 } });
    expect(screen.getByText('Downloading (30%)')).toBeInTheDocument();
    expect(screen.getByText('0.3 / 1.0 MB')).toBeInTheDocument();
  });

  it('says complete only once the install answered, and an install that did not happen in words', async () => {
    const updater = fakeUpdater(() => Promise.resolve(release));
    render(<UpdateBanner />);
    await userEvent.click(await screen.findByRole('button', { name: 'Download & Install' }));
    updater.emit({ event: 'Started', data: { contentLength: 10 } });
    updater.emit({ event: 'Progress', data: { chunkLength: 10 } });
    updater.emit({ event: 'Finished' });
    expect(screen.queryByText('Installation complete. Restart to apply.')).toBeNull();
    expect(screen.getByText('Downloading (100%)')).toBeInTheDocument();

    await updater.fail('cannot write to the folder /opt/kavlor: Permission denied');
    expect(screen.getByRole('alert')).toHaveTextContent(
      'The update was not installed: cannot write to the folder /opt/kavlor: Permission denied',
    );
    expect(screen.queryByText('Installation complete. Restart to apply.')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Restart Now' })).toBeNull();
    expect(button('Download & Install')).toBeInTheDocument();
  });

  it('keeps "Restart Now" when the restart is refused, and stays away once dismissed', async () => {
    const updater = fakeUpdater(() => Promise.resolve(release));
    render(<UpdateBanner />);
    await userEvent.click(await screen.findByRole('button', { name: 'Download & Install' }));
    updater.emit({ event: 'Finished' });
    await updater.complete();
    updater.refuseRestart();
    await userEvent.click(button('Restart Now'));
    expect(button('Restart Now')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(banner()).toBeNull();
  });
});
