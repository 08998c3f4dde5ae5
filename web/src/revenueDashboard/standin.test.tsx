// The revenue screen against the stand-in's procedure, with the real backend client.
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createBackend, type Backend } from '../backend';
import { startStandin, type Standin } from '../testing/standin';
import { ALL_HOSPITALS, tablePeriodsOf } from './dashboard';
import type { RevenueRow } from './figures';
import { formatCount, formatMoney } from './formats';
import { callRevenueProcedure, REVENUE_PROCEDURE } from './polling';
import { RevenueScreen } from './RevenueScreen';

let standin: Standin;
let client: Backend;
let rows: RevenueRow[];

beforeAll(async () => {
  standin = await startStandin({ seed: 5 });
  client = createBackend({ supabaseUrl: standin.url, anonKey: standin.anonKey });
  const account = standin.accounts[0];
  const { error } = await client.auth.signInWithPassword({ email: account.email, password: account.password });
  if (error) throw new Error(`sign-in failed: ${error.message}`);
  const answer = await client.rpc(REVENUE_PROCEDURE);
  rows = answer.data as RevenueRow[];
});

afterAll(async () => {
  await client.auth.signOut();
  await standin.close();
});

afterEach(() => {
  cleanup();
  standin.faults.clear();
});

const route = `rpc:${REVENUE_PROCEDURE}`;

describe('RevenueScreen against the stand-in', () => {
  it('shows the month totals over the hospitals that the procedure answers', async () => {
    expect(rows.length).toBeGreaterThan(1);
    standin.log.clear();
    render(<RevenueScreen callProcedure={callRevenueProcedure(client)} />);
    await screen.findByRole('table');
    const [request] = standin.log.forRoute(route, 'POST');
    expect(request.body).toEqual({});

    const newest = tablePeriodsOf(rows, ALL_HOSPITALS)[0];
    const sum = (key: string) => newest.sourceRows.reduce((s, r) => s + Number(r[key] ?? 0), 0);
    const cells = [...document.querySelectorAll(`tr[data-period-row="${newest.sortKey}"] td`)].map(
      (td) => td.firstChild?.textContent,
    );
    expect(cells[0]).toBe(formatCount(sum('case_count')));
    expect(cells[3]).toBe(formatMoney(sum('case_revenue')));
    expect(cells[6]).toBe(formatMoney(sum('total_payments')));
    const names = new Set(rows.map((r) => String(r.hospital_name)));
    for (const name of names) expect(screen.getByRole('button', { name })).toBeInTheDocument();
    expect(document.body.textContent).not.toMatch(/NaN|Invalid Date/);
  });

  it('retries a failed call and shows the rows of the next answer', async () => {
    standin.faults.set(route, { status: 500, body: { message: 'temporarily unavailable' }, times: 1 });
    standin.log.clear();
    render(<RevenueScreen callProcedure={callRevenueProcedure(client)} />);
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole('table')).toBeInTheDocument(), { timeout: 10_000 });
    expect(standin.log.forRoute(route, 'POST')).toHaveLength(2);
    expect(screen.queryByText(/temporarily unavailable/)).toBeNull();
  });
});
