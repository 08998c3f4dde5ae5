import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import type { ProfileRecord } from './profile';
import { ProfileScreen } from './ProfileScreen';
import { deviceHost } from '../testing/deviceHost';

afterEach(() => {
  cleanup();
  setTransport(null);
});

const profile: ProfileRecord = {
  full_name: 'enc:abc',
  full_name_aad: 'aad',
  phone: 'enc:def',
  phone_aad: 'aad',
  email: 'asha.rao@example.org',
  secondary_email: 'asha@clinic.example',
  is_encrypted: true,
  specialty_name: 'Orthopaedics',
};

const rowValue = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

function show(p: ProfileRecord | null, backupFolder = '/home/asha/.local/share/kavlor/backup') {
  const onChangeFolder = vi.fn((_: string) => Promise.resolve());
  const onManageDevices = vi.fn();
  render(
    <ProfileScreen
      profile={p}
      backupFolder={backupFolder}
      onChangeFolder={onChangeFolder}
      onManageDevices={onManageDevices}
    />,
  );
  return { onChangeFolder, onManageDevices };
}

describe('ProfileScreen', () => {
  it('shows the e-mail, speciality and backup folder, and never the stored name or phone', () => {
    deviceHost();
    const { onManageDevices } = show(profile);
    expect(screen.getByRole('heading', { name: 'Profile' })).toBeInTheDocument();
    expect(document.querySelector('[data-avatar]')).toHaveTextContent('A');
    expect(document.querySelector('[data-head-email]')).toHaveTextContent('asha.rao@example.org');
    expect(rowValue('Email')).toBe('asha.rao@example.org');
    expect(rowValue('Secondary Email')).toBe('asha@clinic.example');
    expect(rowValue('Speciality')).toBe('Orthopaedics');
    expect(rowValue('Backup folder')).toBe('/home/asha/.local/share/kavlor/backup');
    expect(document.body.textContent).not.toMatch(/enc:/);
    fireEvent.click(screen.getByRole('button', { name: 'Manage devices' }));
    expect(onManageDevices).toHaveBeenCalledTimes(1);
  });

  it('shows what is missing as —, and leaves out an empty secondary e-mail', () => {
    deviceHost();
    show({ ...profile, email: null, secondary_email: '', specialty_name: null }, '');
    expect(document.querySelector('[data-avatar]')).toHaveTextContent('?');
    expect(document.querySelector('[data-head-email]')).toHaveTextContent('—');
    expect(rowValue('Email')).toBe('—');
    expect(screen.queryByText('Secondary Email')).toBeNull();
    expect(rowValue('Speciality')).toBe('—');
    expect(rowValue('Backup folder')).toBe('—');
  });

  it('draws without a profile yet', () => {
    deviceHost();
    show(null);
    expect(document.querySelector('[data-avatar]')).toHaveTextContent('?');
    expect(rowValue('Email')).toBe('—');
  });

  it('changes the backup folder to the one picked, and nothing when the picker is cancelled', async () => {
    const host = deviceHost();
    const { onChangeFolder } = show(profile);
    host.dialogAnswer = null;
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Change' })).toBeEnabled());
    expect(host.calls.filter((c) => c.command === 'plugin:dialog|open')).toEqual([
      { command: 'plugin:dialog|open', args: { options: { directory: true, multiple: false } } },
    ]);
    expect(onChangeFolder).not.toHaveBeenCalled();

    host.dialogAnswer = '/media/usb/kavlor';
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    await waitFor(() => expect(onChangeFolder).toHaveBeenCalledWith('/media/usb/kavlor'));
  });

  it('stays quiet when the folder cannot be changed', async () => {
    const host = deviceHost();
    host.dialogAnswer = '/root/forbidden';
    const onChangeFolder = vi.fn(() => Promise.reject('forbidden path: /root/forbidden'));
    render(
      <ProfileScreen
        profile={profile}
        backupFolder="/b"
        onChangeFolder={onChangeFolder}
        onManageDevices={() => undefined}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    await waitFor(() => expect(onChangeFolder).toHaveBeenCalled());
    await waitFor(() => expect(screen.getByRole('button', { name: 'Change' })).toBeEnabled());
    expect(rowValue('Backup folder')).toBe('/b');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('says in words why the host refused the chosen folder, and keeps the folder', async () => {
    const host = deviceHost();
    const refusal = 'the folder /home/u/.ssh cannot be used: it is a hidden folder of the home folder';
    host.overrides['plugin:dialog|open'] = () => {
      throw new Error(refusal);
    };
    const { onChangeFolder } = show(profile);
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(refusal);
    expect(onChangeFolder).not.toHaveBeenCalled();

    delete host.overrides['plugin:dialog|open'];
    host.dialogAnswer = '/media/usb/kavlor';
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    await waitFor(() => expect(onChangeFolder).toHaveBeenCalledWith('/media/usb/kavlor'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
