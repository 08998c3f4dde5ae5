import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { buildSettings } from '../config';
import { DeviceNameDialog } from './DeviceNameDialog';
import { lastRestoreFailure, restoreOrRegisterDevice } from './registration';
import { deferred, deviceHost, nativeCalls } from '../testing/deviceHost';

const endpoint = { supabaseUrl: buildSettings.supabaseUrl, anonKey: buildSettings.anonKey };

afterEach(() => {
  cleanup();
  setTransport(null);
});

const field = () => screen.getByLabelText<HTMLInputElement>('Device name');
const button = () => screen.getByRole<HTMLButtonElement>('button');

describe('DeviceNameDialog', () => {
  it('keeps a name typed before the suggestion came', async () => {
    const host = deviceHost();
    const suggestion = deferred<string>();
    host.native.get_suggested_device_name = () => suggestion.promise;
    render(<DeviceNameDialog onSuccess={() => undefined} />);
    expect(screen.getByRole('dialog', { name: 'Name this device' })).toBeInTheDocument();
    expect(
      screen.getByText(
        'Give this device a recognisable name. It will appear in your device list so you can manage syncing across your devices.',
      ),
    ).toBeInTheDocument();
    expect(field().value).toBe('');
    expect(button()).toBeDisabled();
    fireEvent.change(field(), { target: { value: 'My laptop' } });
    await act(async () => suggestion.resolve('mac-mini.local (macOS)'));
    expect(field().value).toBe('My laptop');
    expect(nativeCalls(host).map((c) => c.command)).toEqual(['get_suggested_device_name']);
  });

  it('registers the submitted name again after a refusal, though a suggestion came meanwhile', async () => {
    const host = deviceHost();
    const suggestion = deferred<string>();
    host.native.get_suggested_device_name = () => suggestion.promise;
    const answers = [deferred<boolean>(), deferred<boolean>()];
    host.native.register_device_on_launch = () => answers[registrations().length - 1].promise;
    const registrations = () => nativeCalls(host).filter((c) => c.command === 'register_device_on_launch');
    const onSuccess = vi.fn();
    render(<DeviceNameDialog onSuccess={onSuccess} />);
    fireEvent.change(field(), { target: { value: 'Theatre PC' } });
    fireEvent.submit(field());
    await waitFor(() => expect(registrations()).toHaveLength(1));
    await act(async () => suggestion.resolve('mac-mini.local (macOS)'));
    await act(async () => answers[0].reject('devices upsert refused: 401 JWT expired'));
    expect(await screen.findByRole('alert')).toHaveTextContent('devices upsert refused');
    expect(field().value).toBe('Theatre PC');

    fireEvent.submit(field());
    await waitFor(() => expect(registrations()).toHaveLength(2));
    await act(async () => answers[1].resolve(true));
    expect(onSuccess).toHaveBeenCalledTimes(1);
    expect(registrations().map((c) => c.args.deviceName)).toEqual(['Theatre PC', 'Theatre PC']);
  });

  it('fills the field with the suggestion while nothing was typed', async () => {
    const host = deviceHost();
    host.native.get_suggested_device_name = () => 'mac-mini.local (macOS)';
    render(<DeviceNameDialog onSuccess={() => undefined} />);
    await waitFor(() => expect(field().value).toBe('mac-mini.local (macOS)'));
    expect(button()).toBeEnabled();
  });

  it('keeps the field when no suggestion can be had, and shows nothing', async () => {
    const host = deviceHost();
    host.native.get_suggested_device_name = () => {
      throw 'hostname failed';
    };
    render(<DeviceNameDialog onSuccess={() => undefined} />);
    await waitFor(() => expect(nativeCalls(host)).toHaveLength(1));
    expect(field().value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('registers the trimmed name and closes', async () => {
    const host = deviceHost();
    host.native.get_suggested_device_name = () => 'suggested (macOS)';
    const registered = deferred<boolean>();
    host.native.register_device_on_launch = () => registered.promise;
    const onSuccess = vi.fn();
    render(<DeviceNameDialog onSuccess={onSuccess} />);
    await waitFor(() => expect(field().value).toBe('suggested (macOS)'));

    fireEvent.change(field(), { target: { value: '  Clinic iMac  ' } });
    fireEvent.submit(field());
    await waitFor(() => expect(button()).toHaveTextContent('Registering…'));
    expect(button()).toBeDisabled();
    expect(field()).toBeDisabled();
    fireEvent.submit(field()); // a second submit while busy sends nothing
    await act(async () => registered.resolve(true));

    expect(onSuccess).toHaveBeenCalledTimes(1);
    expect(nativeCalls(host).filter((c) => c.command === 'register_device_on_launch')).toEqual([
      { command: 'register_device_on_launch', args: { deviceName: 'Clinic iMac', ...endpoint } },
    ]);
  });

  it('does nothing for a name of blanks', async () => {
    const host = deviceHost();
    host.native.get_suggested_device_name = () => '';
    host.native.register_device_on_launch = () => true;
    render(<DeviceNameDialog onSuccess={() => undefined} />);
    fireEvent.change(field(), { target: { value: '   ' } });
    expect(button()).toBeDisabled();
    expect(button()).toHaveStyle({ opacity: '0.6', cursor: 'not-allowed' });
    fireEvent.submit(field());
    await new Promise((r) => setTimeout(r, 20));
    expect(nativeCalls(host).map((c) => c.command)).not.toContain('register_device_on_launch');
  });

  it('shows a failed registration in the dialog, keeps the name and lets the user try again', async () => {
    const host = deviceHost();
    host.native.get_suggested_device_name = () => 'suggested (macOS)';
    let attempts = 0;
    host.native.register_device_on_launch = () => {
      attempts++;
      if (attempts === 1) throw 'devices upsert refused: 401 JWT expired';
      return true;
    };
    const onSuccess = vi.fn();
    render(<DeviceNameDialog onSuccess={onSuccess} />);
    await waitFor(() => expect(field().value).toBe('suggested (macOS)'));
    fireEvent.change(field(), { target: { value: 'Theatre PC' } });
    fireEvent.click(button());
    expect(await screen.findByRole('alert')).toHaveTextContent('devices upsert refused: 401 JWT expired');
    expect(field().value).toBe('Theatre PC');
    expect(button()).toHaveTextContent('Register device');
    expect(button()).toBeEnabled();
    expect(onSuccess).not.toHaveBeenCalled();

    fireEvent.click(button());
    await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(1));
  });

  it('clears an earlier restore failure once the computer is registered', async () => {
    const host = deviceHost();
    host.native.store_session = () => null;
    host.native.try_restore_device_registration = () => {
      throw 'offline';
    };
    host.native.get_suggested_device_name = () => 'x (macOS)';
    host.native.register_device_on_launch = () => true;
    await restoreOrRegisterDevice('u', 't', () => undefined);
    expect(lastRestoreFailure()).toBe('offline');
    const onSuccess = vi.fn();
    render(<DeviceNameDialog onSuccess={onSuccess} />);
    await waitFor(() => expect(field().value).toBe('x (macOS)'));
    fireEvent.click(button());
    await waitFor(() => expect(onSuccess).toHaveBeenCalled());
    expect(lastRestoreFailure()).toBeNull();
  });
});
