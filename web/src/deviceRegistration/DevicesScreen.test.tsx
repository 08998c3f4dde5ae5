import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { buildSettings } from '../config';
import type { DeviceRow } from './commands';
import { DevicesScreen } from './DevicesScreen';
import { formatLastSync } from './devices';
import { restoreOrRegisterDevice } from './registration';
import { deferred, deviceHost, nativeCalls } from '../testing/deviceHost';

const endpoint = { supabaseUrl: buildSettings.supabaseUrl, anonKey: buildSettings.anonKey };

afterEach(() => {
  cleanup();
  setTransport(null);
});

const thisMac: DeviceRow = {
  id: 'row-1',
  device_id: 'dev-this',
  device_name: 'Clinic iMac',
  platform: 'macos',
  last_sync: '2025-03-04T09:30:00Z',
  created_at: '2025-01-01T00:00:00Z',
};
const laptop: DeviceRow = {
  id: 'row-2',
  device_id: 'dev-other',
  device_name: 'Old laptop',
  platform: 'windows',
  last_sync: null,
  created_at: '2024-01-01T00:00:00Z',
};

/** A host whose device table lives in `rows`; remove_device deletes by row id. */
function devicesHost(rows: DeviceRow[], currentDeviceId = 'dev-this') {
  const host = deviceHost();
  const table = { rows: [...rows] };
  host.native.get_user_devices = () => table.rows;
  host.native.get_current_device_id = () => currentDeviceId;
  host.native.remove_device = (args) => {
    table.rows = table.rows.filter((r) => r.id !== args.deviceId);
    return null;
  };
  return { host, table };
}

const items = () => within(screen.getByRole('list', { name: 'Devices' })).getAllByRole('listitem');
const removeButtonOf = (name: string) =>
  within(items().find((li) => li.textContent?.includes(name))!).getByRole<HTMLButtonElement>('button');

async function loaded() {
  await waitFor(() => expect(screen.queryByText('Loading…')).toBeNull());
}

describe('DevicesScreen', () => {
  it('lists the devices in order, marks this computer and keeps its row from removal', async () => {
    const { host } = devicesHost([thisMac, laptop]);
    render(<DevicesScreen />);
    expect(screen.getByRole('heading', { name: 'Registered devices' })).toBeInTheDocument();
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    await loaded();

    const [first, second] = items();
    expect(within(first).getByText('Clinic iMac').tagName).toBe('STRONG');
    expect(within(first).getByText('THIS DEVICE')).toBeInTheDocument();
    expect(first).toHaveTextContent(`macos · Last sync: ${formatLastSync('2025-03-04T09:30:00Z')}`);
    expect(within(second).queryByText('THIS DEVICE')).toBeNull();
    expect(second).toHaveTextContent('windows · Last sync: —');

    expect(removeButtonOf('Clinic iMac')).toBeDisabled();
    expect(removeButtonOf('Clinic iMac')).toHaveAttribute('title', 'Cannot remove the current device');
    expect(removeButtonOf('Old laptop')).toBeEnabled();
    expect(removeButtonOf('Old laptop')).toHaveAttribute('title', 'Remove device');

    const commands = nativeCalls(host);
    expect(commands).toContainEqual({ command: 'get_user_devices', args: endpoint });
    expect(commands).toContainEqual({ command: 'get_current_device_id', args: {} });
  });

  it('marks this computer when its id file holds the UUID in capitals', async () => {
    const id = '3f2a9c1e-8b4d-4e6f-a012-3456789abcde';
    devicesHost([{ ...thisMac, device_id: id }, laptop], id.toUpperCase());
    render(<DevicesScreen />);
    await loaded();
    expect(within(items()[0]).getByText('THIS DEVICE')).toBeInTheDocument();
    expect(removeButtonOf('Clinic iMac')).toBeDisabled();
    expect(removeButtonOf('Old laptop')).toBeEnabled();
  });

  it('marks no row before this computer has registered in this run', async () => {
    devicesHost([thisMac, laptop], '');
    render(<DevicesScreen />);
    await loaded();
    expect(screen.queryByText('THIS DEVICE')).toBeNull();
    expect(removeButtonOf('Clinic iMac')).toBeEnabled();
  });

  it('says so when there are no devices, with Refresh under it', async () => {
    devicesHost([]);
    render(<DevicesScreen />);
    expect(await screen.findByText('No devices registered yet.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeInTheDocument();
  });

  it('removes another device and reloads the list', async () => {
    const { host } = devicesHost([thisMac, laptop]);
    const removal = deferred<null>();
    const remove = host.native.remove_device;
    host.native.remove_device = async (args) => {
      await removal.promise;
      return remove(args);
    };
    render(<DevicesScreen />);
    await loaded();
    fireEvent.click(removeButtonOf('Old laptop'));
    expect(removeButtonOf('Old laptop')).toHaveTextContent('Removing…');
    expect(removeButtonOf('Old laptop')).toBeDisabled();
    await act(async () => removal.resolve(null));
    await loaded();
    expect(items()).toHaveLength(1);
    expect(screen.queryByText('Old laptop')).toBeNull();
    expect(nativeCalls(host).filter((c) => c.command === 'remove_device')).toEqual([
      { command: 'remove_device', args: { deviceId: 'row-2', ...endpoint } },
    ]);
  });

  it('shows a failed removal above the unchanged list and enables the button again', async () => {
    const { host } = devicesHost([thisMac, laptop]);
    host.native.remove_device = () => {
      throw 'device removal refused: 403 permission denied';
    };
    render(<DevicesScreen />);
    await loaded();
    fireEvent.click(removeButtonOf('Old laptop'));
    expect(await screen.findByRole('alert')).toHaveTextContent('device removal refused: 403 permission denied');
    expect(items()).toHaveLength(2);
    expect(removeButtonOf('Old laptop')).toHaveTextContent('Remove');
    expect(removeButtonOf('Old laptop')).toBeEnabled();
  });

  it('keeps the removed row listed under the error when the reload fails', async () => {
    const { host } = devicesHost([thisMac, laptop]);
    const remove = host.native.remove_device;
    host.native.remove_device = (args) => {
      const answer = remove(args);
      host.native.get_user_devices = () => {
        throw 'error decoding response body';
      };
      return answer;
    };
    render(<DevicesScreen />);
    await loaded();
    fireEvent.click(removeButtonOf('Old laptop'));
    expect(await screen.findByRole('alert')).toHaveTextContent('error decoding response body');
    expect(items()).toHaveLength(2);
  });

  it('keeps the earlier list and id when a refresh fails, and shows the list again on the next', async () => {
    const { host } = devicesHost([thisMac, laptop]);
    render(<DevicesScreen />);
    await loaded();
    const list = host.native.get_user_devices;
    host.native.get_current_device_id = () => {
      throw 'state unavailable';
    };
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('state unavailable');
    expect(items()).toHaveLength(2);
    expect(screen.getByText('THIS DEVICE')).toBeInTheDocument();

    host.native.get_current_device_id = () => 'dev-other';
    host.native.get_user_devices = list;
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    await loaded();
    expect(within(items()[1]).getByText('THIS DEVICE')).toBeInTheDocument();
  });

  it('lets only the latest load set the list', async () => {
    const { host } = devicesHost([thisMac, laptop]);
    const slow = deferred<DeviceRow[]>();
    host.native.get_user_devices = () => slow.promise;
    render(<DevicesScreen />);
    host.native.get_user_devices = () => [laptop];
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await loaded();
    await act(async () => slow.resolve([thisMac, laptop]));
    expect(items()).toHaveLength(1);
  });

  it('shows the first load’s failure over an empty list', async () => {
    const { host } = devicesHost([thisMac]);
    host.native.get_user_devices = () => {
      throw 'error sending request for url (http://127.0.0.1:54321/rest/v1/devices?user_id=eq.u)';
    };
    render(<DevicesScreen />);
    expect(await screen.findByRole('alert')).toHaveTextContent('error sending request for url');
    expect(screen.getByText('No devices registered yet.')).toBeInTheDocument();
  });

  it('tells when this computer’s registration could not be restored at sign-in', async () => {
    const { host } = devicesHost([laptop], '');
    host.native.store_session = () => null;
    host.native.try_restore_device_registration = () => {
      throw 'error sending request';
    };
    await restoreOrRegisterDevice('u', 't', () => undefined);
    render(<DevicesScreen />);
    expect(
      await screen.findByText("This computer's registration could not be restored at sign-in: error sending request"),
    ).toBeInTheDocument();
    host.native.try_restore_device_registration = () => true;
    await restoreOrRegisterDevice('u', 't', () => undefined);
  });
});

describe('formatLastSync', () => {
  it.each([null, undefined, '', '  '])('shows %j as —', (value) => {
    expect(formatLastSync(value)).toBe('—');
  });

  it('writes a time in the default locale, and an unreadable one as stored', () => {
    const time = '2025-03-04T09:30:00+00:00';
    const shown = formatLastSync(time);
    expect(shown).toMatch(/2025/);
    expect(shown).not.toContain('T09');
    expect(shown).not.toMatch(/Invalid/);
    expect(formatLastSync('yesterday')).toBe('yesterday');
  });
});
