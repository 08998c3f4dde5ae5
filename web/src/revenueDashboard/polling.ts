// Polls the revenue procedure until it answers rows or a minute has passed.
import type { Backend } from '../backend';
import { revenueRowsOf } from './dashboard';
import type { RevenueRow } from './figures';

export const REVENUE_PROCEDURE = 'hospital_monthly_revenue_summary_desktop';
export const POLL_DEADLINE_MS = 60_000;
export const POLL_INTERVAL_MS = 2_000;

export interface RpcAnswer {
  data: unknown;
  error: unknown;
}

export type PollOutcome = { rows: RevenueRow[]; failed: false } | { rows: []; failed: boolean };

export const callRevenueProcedure = (backend: Backend) => async (): Promise<RpcAnswer> => {
  const answer: RpcAnswer = await backend.rpc(REVENUE_PROCEDURE);
  return { data: answer.data, error: answer.error };
};

/**
 * Calls `call` until an answer without error carries rows, one call at a time
 * and 2 s after the previous answer; an answer that arrives after the 60 s
 * deadline ends the polling with no rows (`failed` when it carried an error).
 * Returns a function that stops the polling and drops any later answer.
 */
export function pollRevenueRows(
  call: () => Promise<RpcAnswer>,
  onSettled: (outcome: PollOutcome) => void,
  now: () => number = Date.now,
): () => void {
  const deadline = now() + POLL_DEADLINE_MS;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const attempt = async () => {
    let answer: RpcAnswer;
    try {
      answer = await call();
    } catch (e) {
      answer = { data: null, error: e ?? 'call failed' };
    }
    if (stopped) return;
    const rows = answer.error ? [] : revenueRowsOf(answer.data);
    if (rows.length > 0) {
      onSettled({ rows, failed: false });
    } else if (now() < deadline) {
      timer = setTimeout(() => void attempt(), POLL_INTERVAL_MS);
    } else {
      onSettled({ rows: [], failed: Boolean(answer.error) });
    }
  };

  void attempt();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
