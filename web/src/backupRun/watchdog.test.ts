// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NoProgressError, watchItem } from './watchdog';
import { never } from '../testing/async';

const BOUND = 60_000;

/** Outcome of `p` as a plain record, read after the fake clock has moved. */
function outcomeOf<T>(p: Promise<T>) {
  const seen: { value?: T; error?: unknown; settled: boolean } = { settled: false };
  p.then(
    (value) => Object.assign(seen, { value, settled: true }),
    (error: unknown) => Object.assign(seen, { error, settled: true }),
  );
  return seen;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('a bounded wait of an item', () => {
  it.each([
    ['an answer before the bound', () => Promise.resolve('answer'), { value: 'answer' }],
    ['a failure before the bound', () => Promise.reject(new Error('refused')), { error: 'refused' }],
  ])('passes on %s unchanged', async (_, work, expected) => {
    const seen = outcomeOf(watchItem('photo 1', BOUND).wait('its signed download URL', work()));
    await vi.advanceTimersByTimeAsync(BOUND * 3);
    expect(seen.settled).toBe(true);
    if ('value' in expected) expect(seen.value).toBe(expected.value);
    else expect((seen.error as Error).message).toBe(expected.error);
  });

  it('fails in words naming the item and the step once the bound passes without an answer', async () => {
    const seen = outcomeOf(watchItem('photo 1 (photo_1.jpg)', BOUND).wait('its signed download URL', never()));
    await vi.advanceTimersByTimeAsync(BOUND - 1);
    expect(seen.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.error).toBeInstanceOf(NoProgressError);
    expect((seen.error as Error).message).toBe(
      'photo 1 (photo_1.jpg): no progress for 1 minute while waiting for its signed download URL; the backup was stopped',
    );
  });

  it('ignores an answer that arrives after the bound has failed the wait', async () => {
    let answer!: (v: string) => void;
    const late = new Promise<string>((resolve) => (answer = resolve));
    const seen = outcomeOf(watchItem('video 2', BOUND).wait('its download into the backup folder', late));
    await vi.advanceTimersByTimeAsync(BOUND);
    answer('too late');
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.error).toBeInstanceOf(NoProgressError);
    expect(seen.value).toBeUndefined();
  });

  it('goes on for as long as the host reports the step under way, and fails once it no longer does', async () => {
    const reports = [true, true, false];
    const asked: number[] = [];
    const stillWorking = () => {
      asked.push(Date.now());
      return Promise.resolve(reports.shift() ?? false);
    };
    const seen = outcomeOf(watchItem('video 2', BOUND).wait('its download', never(), stillWorking));
    await vi.advanceTimersByTimeAsync(BOUND * 3 - 1);
    expect(seen.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toHaveLength(3);
    expect(seen.error).toBeInstanceOf(NoProgressError);
  });

  it('answers a transfer that ends while the host reports it under way', async () => {
    let answer!: (v: string) => void;
    const work = new Promise<string>((resolve) => (answer = resolve));
    const seen = outcomeOf(watchItem('video 2', BOUND).wait('its download', work, () => Promise.resolve(true)));
    await vi.advanceTimersByTimeAsync(BOUND * 5);
    answer('saved');
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.value).toBe('saved');
  });

  it.each([
    ['never answers', never],
    ['fails', () => Promise.reject(new Error('invalid request id 7'))],
  ])('counts a host that %s about the step as not working', async (_, stillWorking) => {
    const seen = outcomeOf(watchItem('video 2', BOUND).wait('its download', never(), stillWorking));
    await vi.advanceTimersByTimeAsync(BOUND * 2);
    expect(seen.error).toBeInstanceOf(NoProgressError);
  });
});
