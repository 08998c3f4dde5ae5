import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pollRevenueRows, type PollOutcome, type RpcAnswer } from './polling';

// A procedure whose answers the test releases one at a time.
function scriptedCall() {
  const pending: ((a: RpcAnswer) => void)[] = [];
  const call = vi.fn(() => new Promise<RpcAnswer>((resolve) => pending.push(resolve)));
  const answer = async (a: RpcAnswer) => {
    pending.shift()!(a);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { call, answer };
}

describe('pollRevenueRows', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('ends at the first answer with rows', async () => {
    const { call, answer } = scriptedCall();
    const settled: PollOutcome[] = [];
    pollRevenueRows(call, (o) => settled.push(o));
    expect(call).toHaveBeenCalledTimes(1);
    await answer({ data: [{ a: 1 }], error: null });
    expect(settled).toEqual([{ rows: [{ a: 1 }], failed: false }]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it('calls again 2 s after each empty or failed answer, one call at a time', async () => {
    const { call, answer } = scriptedCall();
    const settled: PollOutcome[] = [];
    pollRevenueRows(call, (o) => settled.push(o));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(call).toHaveBeenCalledTimes(1); // still unanswered: no second call
    await answer({ data: [], error: null });
    await vi.advanceTimersByTimeAsync(1_999);
    expect(call).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(call).toHaveBeenCalledTimes(2);
    await answer({ data: null, error: { message: 'boom' } });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(call).toHaveBeenCalledTimes(3);
    await answer({ data: [null, 'x'], error: null }); // no object among them: no rows
    await vi.advanceTimersByTimeAsync(2_000);
    await answer({ data: [{ year: 2025 }], error: null });
    expect(settled).toEqual([{ rows: [{ year: 2025 }], failed: false }]);
  });

  it('gives up with the first answer after the minute, failed only when that answer carried an error', async () => {
    for (const [last, failed] of [
      [{ data: [], error: null }, false],
      [{ data: null, error: { message: 'down' } }, true],
    ] as const) {
      const { call, answer } = scriptedCall();
      const settled: PollOutcome[] = [];
      pollRevenueRows(call, (o) => settled.push(o));
      // Empty answers until the deadline: one call every 2 s.
      const start = Date.now();
      while (Date.now() - start < 60_000) {
        await answer({ data: [], error: null });
        expect(settled).toEqual([]);
        await vi.advanceTimersByTimeAsync(2_000);
      }
      // This call started at the deadline; its answer ends the polling.
      await answer(last);
      expect(settled).toEqual([{ rows: [], failed }]);
      const calls = call.mock.calls.length;
      await vi.advanceTimersByTimeAsync(10_000);
      expect(call).toHaveBeenCalledTimes(calls);
    }
  });

  it('waits for a slow answer beyond the deadline and counts a thrown call as an error', async () => {
    const call = vi.fn(
      () => new Promise<RpcAnswer>((_, reject) => setTimeout(() => reject(new Error('offline')), 90_000)),
    );
    const settled: PollOutcome[] = [];
    pollRevenueRows(call, (o) => settled.push(o));
    await vi.advanceTimersByTimeAsync(89_999);
    expect(settled).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toEqual([{ rows: [], failed: true }]);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it('stops when cancelled: no further call, and a late answer is dropped', async () => {
    const { call, answer } = scriptedCall();
    const settled: PollOutcome[] = [];
    const stop = pollRevenueRows(call, (o) => settled.push(o));
    await answer({ data: [], error: null });
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(call).toHaveBeenCalledTimes(1);

    const second = scriptedCall();
    const stopSecond = pollRevenueRows(second.call, (o) => settled.push(o));
    stopSecond();
    await second.answer({ data: [{ a: 1 }], error: null });
    expect(settled).toEqual([]);
  });
});
