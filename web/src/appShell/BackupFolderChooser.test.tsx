import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { BackupFolderChooser } from './BackupFolderChooser';

describe('backup folder chooser', () => {
  it('says in words why the host refused the chosen folder, keeps the shown one, and takes the next choice', async () => {
    const refusal =
      'the folder /home/u/.config cannot be used: it holds or lies in a folder where programs keep their settings';
    const pickFolder = vi
      .fn<() => Promise<string | null>>()
      .mockRejectedValueOnce(refusal)
      .mockResolvedValueOnce('/media/usb/cases');
    const onConfirm = vi.fn();
    render(<BackupFolderChooser defaultFolder="/home/u/Kavlor" onConfirm={onConfirm} pickFolder={pickFolder} />);

    await userEvent.click(screen.getByRole('button', { name: 'Browse…' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(refusal);
    expect(screen.getByText('/home/u/Kavlor')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Browse…' }));
    expect(await screen.findByText('/media/usb/cases')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    expect(onConfirm).toHaveBeenCalledWith('/media/usb/cases');
  });
});
