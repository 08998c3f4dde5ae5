import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { tabTo } from '../testing/keyboard';
import type { RpcAnswer } from './polling';
import { RevenueScreen } from './RevenueScreen';

const answering = (data: unknown) => () => Promise.resolve<RpcAnswer>({ data, error: null });

const rows = [
  {
    hospital_id: 'h1',
    hospital_name: 'City Hospital',
    year: 2025,
    month: 2,
    case_count: 4,
    op_count: 1,
    ip_count: 3,
    case_revenue: 40000,
    op_revenue: 2500,
    ip_revenue: '150000',
    total_payments: 30000,
    outstanding: null,
  },
  {
    hospital_id: 'h2',
    hospital_name: 'Apollo',
    year: 2025,
    month: 2,
    case_count: 2,
    op_count: 2,
    ip_count: 0,
    case_revenue: 1000,
    op_revenue: 0,
    ip_revenue: 0,
    total_payments: 12000,
    outstanding: 500,
  },
  {
    hospital_id: 'h1',
    hospital_name: 'City Hospital',
    year: 2025,
    month: 1,
    case_count: 1,
    op_count: 0,
    ip_count: 1,
    case_revenue: 9000,
    op_revenue: 0,
    ip_revenue: 0,
    total_payments: 0,
    outstanding: 0,
  },
];

const dataRow = (sortKey: string) =>
  [...document.querySelectorAll(`tr[data-period-row="${sortKey}"] td`)].map((td) => td.firstChild?.textContent);

async function showScreen(call: () => Promise<RpcAnswer>) {
  render(<RevenueScreen callProcedure={call} />);
  await screen.findByRole('table');
}

describe('RevenueScreen', () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('shows the month totals over all hospitals under the group and column heads', async () => {
    await showScreen(answering(rows));
    const heads = [...document.querySelectorAll('thead tr')].map((tr) =>
      [...tr.querySelectorAll('th')].map((th) => th.textContent),
    );
    expect(heads).toEqual([
      ['Statistics', 'Revenue Generated', 'Payments'],
      ['Cases', 'OP', 'IP', 'Cases', 'OP', 'IP', 'Fee Credits', 'Excess', 'Outstanding', 'Recon In', 'Recon Out'],
    ]);
    expect([...document.querySelectorAll('[data-period-label]')].map((td) => td.textContent)).toEqual([
      'February 2025',
      'January 2025',
    ]);
    const february = ['6', '3', '3', '₹41.0K', '₹2.5K', '₹1.5L', '₹42.0K', '—', '₹500', '—', '—'];
    expect(dataRow('2025-02')).toEqual(february);
    expect(dataRow('2025-01')).toEqual(['1', '0', '1', '₹9.0K', '—', '—', '—', '—', '—', '—', '—']);
    const hospitals = within(screen.getByRole('navigation', { name: 'Hospitals' }));
    expect(hospitals.getAllByRole('button').map((b) => b.textContent)).toEqual([
      'All Hospitals',
      'Apollo',
      'City Hospital',
    ]);
  });

  it('lets the keyboard reach the table area to scroll it', async () => {
    await showScreen(answering(rows));
    const area = screen.getByRole('region', { name: 'Revenue by hospital' });
    expect(area).toContainElement(screen.getByRole('table'));
    await tabTo(area);
  });

  it('opens the payments breakdown over a month with several rows', async () => {
    await showScreen(answering(rows));
    const credits = document.querySelectorAll('tr[data-period-row="2025-02"] td')[6];
    fireEvent.mouseEnter(credits);
    const box = within(screen.getByRole('tooltip'));
    expect(box.getByText('Payments Breakdown')).toBeInTheDocument();
    expect(box.getByText('City Hospital').nextSibling?.textContent).toBe('₹30.0K');
    expect(box.getByText('Apollo').nextSibling?.textContent).toBe('₹12.0K');
    expect(box.getByText('Total').nextSibling?.textContent).toBe('₹42.0K');
    fireEvent.mouseLeave(credits);
    expect(screen.queryByRole('tooltip')).toBeNull();
    // A month of one row has none.
    fireEvent.mouseEnter(document.querySelectorAll('tr[data-period-row="2025-01"] td')[6]);
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('shows one hospital’s figures and breaks its revenue down', async () => {
    await showScreen(answering(rows));
    const analytics = within(screen.getByRole('complementary', { name: 'Analytics' }));
    expect(analytics.getByText('Hospital Share')).toBeInTheDocument();
    expect(analytics.getAllByRole('button', { name: /^(Cases|Ops|IPs|Revenue|Fee Credits)$/ })).toHaveLength(5);

    fireEvent.click(screen.getByRole('button', { name: 'Apollo' }));
    const apollo = ['2', '2', '0', '₹1.0K', '—', '—', '₹12.0K', '—', '₹500', '—', '—'];
    expect(dataRow('2025-02')).toEqual(apollo);
    expect(document.querySelector('tr[data-period-row="2025-01"]')).toBeNull();
    fireEvent.mouseEnter(document.querySelectorAll('tr[data-period-row="2025-02"] td')[6]);
    expect(screen.queryByRole('tooltip')).toBeNull();

    expect(analytics.getByText('Revenue Breakdown')).toBeInTheDocument();
    expect(analytics.queryByRole('button', { name: 'Ops' })).toBeNull();
    const legend = within(analytics.getByRole('list', { name: 'Legend' }));
    expect(legend.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Cases₹1.0K', 'OP—', 'IP—']);
    expect(analytics.getByText('TOTAL')).toBeInTheDocument();
  });

  it('switches the donut between metrics and periods', async () => {
    await showScreen(answering(rows));
    const analytics = within(screen.getByRole('complementary', { name: 'Analytics' }));
    const legend = () =>
      within(analytics.getByRole('list', { name: 'Legend' }))
        .queryAllByRole('listitem')
        .map((li) => li.textContent);
    expect(legend()).toEqual(['City Hospital4', 'Apollo2']);
    fireEvent.click(analytics.getByRole('button', { name: 'Revenue' }));
    expect(legend()).toEqual(['City Hospital₹1.9L', 'Apollo₹1.0K']);
    expect(analytics.getByText('REVENUE')).toBeInTheDocument();
    expect(analytics.getAllByText('₹1.9L')).toHaveLength(2); // City Hospital's share and the centre total
    fireEvent.click(analytics.getByRole('button', { name: "Jan'25" }));
    expect(legend()).toEqual(['City Hospital₹9.0K']);
  });

  it('offers years when the answer spans several and selects a year’s newest month', async () => {
    const spanning = [...rows, { ...rows[2], year: 2024, month: 11, case_count: 7 }];
    await showScreen(answering(spanning));
    const analytics = within(screen.getByRole('complementary', { name: 'Analytics' }));
    const pills = (kind: string) =>
      [...document.querySelectorAll(`[data-pills="${kind}"] button`)].map((b) => [
        b.textContent,
        b.getAttribute('aria-pressed'),
      ]);
    expect(pills('years')).toEqual([
      ['2025', 'true'],
      ['2024', 'false'],
    ]);
    expect(pills('periods')).toEqual([
      ["Feb'25", 'true'],
      ["Jan'25", 'false'],
    ]);
    fireEvent.click(analytics.getByRole('button', { name: '2024' }));
    expect(pills('periods')).toEqual([["Nov'24", 'true']]);
  });

  it('moves the bar charts back through the months and returns to the newest for another hospital', async () => {
    const months = Array.from({ length: 10 }, (_, i) => ({
      hospital_name: i % 2 ? 'B' : 'A',
      year: 2024,
      month: i + 1,
      case_count: i + 1,
    }));
    await showScreen(answering(months));
    const cardElement = screen.getByRole('region', { name: 'Cases / Month' });
    const card = within(cardElement);
    const labels = () => [...cardElement.querySelectorAll('svg text')].map((t) => t.textContent);
    const older = card.getByRole('button', { name: 'Older periods' });
    const newer = card.getByRole('button', { name: 'Newer periods' });
    expect(labels()).toEqual(["May'24", "Jun'24", "Jul'24", "Aug'24", "Sep'24", "Oct'24"]);
    expect(newer).toBeDisabled();
    for (let i = 0; i < 4; i++) fireEvent.click(older);
    expect(older).toBeDisabled();
    expect(labels()).toEqual(["Jan'24", "Feb'24", "Mar'24", "Apr'24", "May'24", "Jun'24"]);
    const revenue = within(screen.getByRole('region', { name: 'Revenue / Month' }));
    expect(revenue.getByRole('button', { name: 'Older periods' })).toBeDisabled();

    fireEvent.click(screen.getByRole('button', { name: 'A' }));
    expect(labels()).toEqual(["Jan'24", "Mar'24", "May'24", "Jul'24", "Sep'24"]);
    expect(older).toBeDisabled();
    expect(newer).toBeDisabled();
  });

  it('shows what the rules give for odd rows, never NaN or Invalid Date', async () => {
    const odd = [
      { name: 'North', cases: '12', revenue_total: 'n/a', total_payments: ' 2500 ', excess: true, due: {} },
      { name: null, cases: null, total_payments: '', excess: 'lots' },
    ];
    await showScreen(answering(odd));
    expect([...document.querySelectorAll('[data-period-label]')].map((td) => td.textContent)).toEqual(['']);
    // Excess is true (1) in one row and no number in the other: no sum, so no figure.
    expect(dataRow('')).toEqual(['12', '—', '—', '—', '—', '—', '₹2.5K', '—', '—', '—', '—']);
    const analytics = screen.getByRole('complementary', { name: 'Analytics' });
    const periodPills = [...analytics.querySelectorAll('[data-pills="periods"] button')];
    expect(periodPills.map((b) => b.textContent)).toEqual(['']);
    fireEvent.click(periodPills[0]);
    expect(within(analytics).getAllByText('No data').length).toBeGreaterThanOrEqual(1);
    expect(document.body.textContent).not.toMatch(/NaN|Invalid Date|undefined|\[object/);
  });

  it('retries empty answers and, after a minute, shows that there is no data', async () => {
    vi.useFakeTimers();
    const call = vi.fn(answering([]));
    render(<RevenueScreen callProcedure={call} />);
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(59_000));
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(screen.getByText('No revenue data available.')).toBeInTheDocument();
    expect(call.mock.calls.length).toBe(31);

    const analytics = within(screen.getByRole('complementary', { name: 'Analytics' }));
    expect(analytics.getByText('Hospital Share')).toBeInTheDocument();
    expect(analytics.getAllByText('No data')).toHaveLength(4);
    expect(analytics.getAllByRole('button', { name: /periods$/ }).every((b) => (b as HTMLButtonElement).disabled)).toBe(
      true,
    );
    expect(
      within(screen.getByRole('navigation'))
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['All Hospitals']);
  });

  it('stops polling when the screen is left', async () => {
    vi.useFakeTimers();
    const call = vi.fn(answering([]));
    const { unmount } = render(<RevenueScreen callProcedure={call} />);
    await act(() => vi.advanceTimersByTimeAsync(4_000));
    const made = call.mock.calls.length;
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(call.mock.calls.length).toBe(made);
  });
});
