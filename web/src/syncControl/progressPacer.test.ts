import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackupProgress } from '../backupRun';
import { paceProgress } from './progressPacer';

const media = (completedFiles: number): BackupProgress => ({
  phase: 'media',
  totalFiles: 10,
  completedFiles,
  currentItem: `photo_${completedFiles}.jpg`,
});

describe('paced progress', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows the first record at once and then the latest one per interval', () => {
    const shown: number[] = [];
    const pacer = paceProgress((p) => shown.push(p.completedFiles), 250);
    for (let i = 0; i < 5; i++) pacer.push(media(i));
    expect(shown).toEqual([0]);
    vi.advanceTimersByTime(250);
    expect(shown).toEqual([0, 4]);
    pacer.push(media(5));
    vi.advanceTimersByTime(100);
    pacer.push(media(6));
    expect(shown).toEqual([0, 4]);
    vi.advanceTimersByTime(150);
    expect(shown).toEqual([0, 4, 6]);
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([0, 4, 6]);
  });

  it('shows a record of a new phase at once, and drops a waiting record when cancelled', () => {
    const shown: string[] = [];
    const pacer = paceProgress((p) => shown.push(`${p.phase}:${p.completedFiles}`), 250);
    pacer.push(media(1));
    pacer.push(media(2));
    pacer.push({ phase: 'revenue', totalFiles: 0, completedFiles: 0, currentItem: 'Fetching revenue summary…' });
    expect(shown).toEqual(['media:1', 'revenue:0']);
    pacer.push({ phase: 'revenue', totalFiles: 0, completedFiles: 0, currentItem: '' });
    pacer.cancel();
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual(['media:1', 'revenue:0']);
  });
});
