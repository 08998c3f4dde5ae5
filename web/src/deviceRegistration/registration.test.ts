import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { buildSettings } from '../config';
import { lastRestoreFailure, restoreOrRegisterDevice } from './registration';
import { deferred, deviceHost, nativeCalls } from '../testing/deviceHost';

const endpoint = { supabaseUrl: buildSettings.supabaseUrl, anonKey: buildSettings.anonKey };

afterEach(() => setTransport(null));

describe('restoreOrRegisterDevice', () => {
  it('hands the session over and waits for it before restoring', async () => {
    const host = deviceHost();
    const stored = deferred<null>();
    host.native.store_session = () => stored.promise;
    host.native.try_restore_device_registration = () => true;
    const showDialog = vi.fn();

    const flow = restoreOrRegisterDevice('user-1', 'token-1', showDialog);
    await new Promise((r) => setTimeout(r, 20));
    expect(nativeCalls(host).map((c) => c.command)).toEqual(['store_session']);
    stored.resolve(null);
    await flow;

    expect(nativeCalls(host)).toEqual([
      { command: 'store_session', args: { userId: 'user-1', accessToken: 'token-1' } },
      { command: 'try_restore_device_registration', args: endpoint },
    ]);
    expect(showDialog).not.toHaveBeenCalled();
    expect(lastRestoreFailure()).toBeNull();
  });

  it('asks for a name when the computer has no saved registration', async () => {
    const host = deviceHost();
    host.native.store_session = () => null;
    host.native.try_restore_device_registration = () => false;
    const showDialog = vi.fn();
    await restoreOrRegisterDevice('user-1', 'token-1', showDialog);
    expect(showDialog).toHaveBeenCalledTimes(1);
  });

  it('ends quietly when the hand-over fails: no restore, no dialog', async () => {
    const host = deviceHost();
    host.native.store_session = () => {
      throw 'invalid args `accessToken`';
    };
    host.native.try_restore_device_registration = () => false;
    const showDialog = vi.fn();
    await expect(restoreOrRegisterDevice('user-1', 'token-1', showDialog)).resolves.toBeUndefined();
    expect(nativeCalls(host).map((c) => c.command)).toEqual(['store_session']);
    expect(showDialog).not.toHaveBeenCalled();
    expect(lastRestoreFailure()).toBeNull();
  });

  it('keeps a failed restore for the devices screen, opens no dialog, and forgets it after a success', async () => {
    const host = deviceHost();
    host.native.store_session = () => null;
    host.native.try_restore_device_registration = () => {
      throw 'error sending request for url (http://127.0.0.1:54321/rest/v1/devices)';
    };
    const showDialog = vi.fn();
    await expect(restoreOrRegisterDevice('user-1', 'token-1', showDialog)).resolves.toBeUndefined();
    expect(showDialog).not.toHaveBeenCalled();
    expect(lastRestoreFailure()).toBe('error sending request for url (http://127.0.0.1:54321/rest/v1/devices)');

    host.native.try_restore_device_registration = () => true;
    await restoreOrRegisterDevice('user-1', 'token-2', showDialog);
    expect(lastRestoreFailure()).toBeNull();
  });
});
