import { describe, expect, it } from 'vitest';
import {
  ALL_HOSPITALS,
  barsOf,
  chartWindow,
  donutOf,
  hospitalNames,
  initialSelection,
  metricColumnsOf,
  periodButtons,
  revenueRowsOf,
  seriesColours,
  tablePeriodsOf,
  visibleBars,
  yearsOf,
  type DonutMetric,
} from './dashboard';
import { findHospitalColumn, groupByPeriod, type RevenueRow } from './figures';
import { formatMoney } from './formats';

const row = (hospital: string | null, year: number, month: number, figures: Partial<Record<string, unknown>> = {}) => ({
  id: `${hospital}-${year}-${month}`,
  hospital_id: `h-${hospital}`,
  hospital_name: hospital,
  year,
  month,
  case_count: 0,
  case_revenue: 0,
  op_revenue: 0,
  ip_revenue: 0,
  total_payments: 0,
  ...figures,
});

const rows: RevenueRow[] = [
  row('b Clinic', 2025, 2, { case_count: 3, case_revenue: 3000, op_revenue: 200, ip_revenue: 0, total_payments: 1500 }),
  row('Apollo', 2025, 2, { case_count: 5, case_revenue: '5000', op_revenue: null, ip_revenue: 800, total_payments: 0 }),
  row('Apollo', 2025, 1, { case_count: 2, case_revenue: 2000, total_payments: 900 }),
  row('Zeta', 2024, 12, { case_count: 1, case_revenue: 100 }),
];

const donut = (selectedHospital: string, metric: DonutMetric, selectedPeriod = '2025-02', input = rows) => {
  const tablePeriods = tablePeriodsOf(input, selectedHospital);
  return donutOf({
    tablePeriods,
    selectedPeriod,
    selectedHospital,
    hospitalColumn: findHospitalColumn(input[0]),
    columns: metricColumnsOf(tablePeriods),
    metric,
  });
};

describe('hospitals and table periods', () => {
  it('lists distinct hospital names in code-unit order, without empty names', () => {
    const withBlank = [...rows, row(null, 2025, 3), { ...row('Apollo', 2025, 3), hospital_name: '' }];
    expect(hospitalNames(withBlank, 'hospital_name')).toEqual(['Apollo', 'Zeta', 'b Clinic']);
    expect(hospitalNames(rows, undefined)).toEqual([]);
  });

  it('folds each month over all hospitals, leaving names, periods and ids as in the first row', () => {
    const periods = tablePeriodsOf(rows, ALL_HOSPITALS);
    expect(periods.map((p) => p.sortKey)).toEqual(['2025-02', '2025-01', '2024-12']);
    expect(periods[0].sourceRows).toEqual([rows[0], rows[1]]);
    expect(periods[0].rows).toEqual([
      {
        ...rows[0],
        case_count: 8,
        case_revenue: 8000,
        op_revenue: 200,
        ip_revenue: 800,
        total_payments: 1500,
      },
    ]);
    expect(periods[1].rows).toEqual([rows[2]]);
  });

  it('shows only the selected hospital, or everything when the rows name no hospital', () => {
    expect(tablePeriodsOf(rows, 'Apollo').map((p) => p.rows)).toEqual([[rows[1]], [rows[2]]]);
    const nameless = [
      { year: 2025, month: 1, case_count: 1 },
      { year: 2025, month: 1, case_count: 2 },
    ];
    expect(tablePeriodsOf(nameless, 'Apollo')[0].rows).toEqual([{ year: 2025, month: 1, case_count: 3 }]);
    expect(tablePeriodsOf([], ALL_HOSPITALS)).toEqual([]);
    expect(metricColumnsOf([])).toBeNull();
  });

  it('keeps only objects of the answer as rows', () => {
    expect(revenueRowsOf([{ a: 1 }, null, 3, 'x', [1], { b: 2 }])).toEqual([{ a: 1 }, { b: 2 }]);
    expect(revenueRowsOf({ a: 1 })).toEqual([]);
    expect(revenueRowsOf(null)).toEqual([]);
  });
});

describe('analytics selection', () => {
  it('selects the newest year and its newest period, and offers that year’s periods', () => {
    const periods = groupByPeriod(rows);
    expect(yearsOf(periods)).toEqual(['2025', '2024']);
    expect(initialSelection(periods)).toEqual({ year: '2025', period: '2025-02' });
    expect(periodButtons(periods, '2024').map((p) => p.sortKey)).toEqual(['2024-12']);
    expect(periodButtons(periods, null).map((p) => p.sortKey)).toEqual(['2025-02', '2025-01', '2024-12']);
  });

  it('offers at most twelve periods', () => {
    const many = Array.from({ length: 15 }, (_, i) => row('A', 2025, i + 1));
    expect(periodButtons(groupByPeriod(many), null)).toHaveLength(12);
  });

  it('selects nothing for rows without period columns, and shows their one unnamed period', () => {
    const periods = groupByPeriod([{ hospital_name: 'A', case_count: 1 }]);
    expect(initialSelection(periods)).toEqual({ year: null, period: null });
    expect(periodButtons(periods, null).map((p) => p.label)).toEqual(['']);
    expect(initialSelection([])).toEqual({ year: null, period: null });
  });
});

describe('donut', () => {
  it('shares a month between the hospitals by the chosen metric', () => {
    const cases = donut(ALL_HOSPITALS, 'cases');
    expect(cases.title).toBe('Hospital Share');
    expect(cases.segments).toEqual([
      { label: 'b Clinic', value: 3, color: seriesColours[0] },
      { label: 'Apollo', value: 5, color: seriesColours[1] },
    ]);
    expect([cases.centerLabel, cases.centerValue]).toEqual(['Cases', '8']);

    const revenue = donut(ALL_HOSPITALS, 'revenue');
    expect(revenue.segments.map((s) => s.value)).toEqual([3200, 5800]);
    expect([revenue.centerLabel, revenue.centerValue]).toEqual(['Revenue', '₹9.0K']);
    expect(revenue.formatValue(3200)).toBe('₹3.2K');

    const ops = donut(ALL_HOSPITALS, 'ops');
    expect(ops.segments.map((s) => s.value)).toEqual([0, 0]);
    expect([ops.centerLabel, ops.centerValue]).toEqual(['Ops', '0']);
  });

  it('names rows without a hospital by position and colours them round the ten series colours', () => {
    const input = Array.from({ length: 11 }, (_, i) => row(i === 1 ? null : `H-${i}`, 2025, 1, { case_count: 1 }));
    const d = donut(ALL_HOSPITALS, 'cases', '2025-01', input);
    expect(d.segments[1].label).toBe('H2');
    expect(d.segments[10].color).toBe(seriesColours[0]);
  });

  it('counts an unreadable revenue total as 0 and keeps negative values for the legend and the sum', () => {
    const input = [
      row('A', 2025, 1, { case_revenue: 'soon', op_revenue: 500 }),
      row('B', 2025, 1, { case_revenue: -2000 }),
      row('C', 2025, 1, { case_revenue: 5000 }),
    ];
    const d = donut(ALL_HOSPITALS, 'revenue', '2025-01', input);
    expect(d.segments.map((s) => s.value)).toEqual([0, -2000, 5000]);
    // The month's revenue has no sum while a part of it is unreadable: the centre shows none, as the table does.
    expect(d.centerValue).toBe('—');
    input[0].case_revenue = 0;
    const readable = donut(ALL_HOSPITALS, 'revenue', '2025-01', input);
    expect(readable.segments.map((s) => s.value)).toEqual([500, -2000, 5000]);
    expect(readable.centerValue).toBe('₹3.5K');
  });

  it('shows the figures of the table: a hospital’s rows of a month folded, no total over an unreadable amount', () => {
    const input = [
      row('Apollo', 2025, 1, { case_revenue: 3000, ip_revenue: 500 }),
      row('Apollo', 2025, 1, { case_revenue: 2000 }),
      row('City', 2025, 1, { case_revenue: '7,000' }),
    ];
    const apollo = donut('Apollo', 'cases', '2025-01', input);
    expect(apollo.segments.map((s) => s.value)).toEqual([5000, 0, 500]);
    expect(apollo.centerValue).toBe('₹5.5K');

    const [month] = tablePeriodsOf(input, ALL_HOSPITALS);
    expect(formatMoney(month.rows[0].case_revenue)).toBe('—');
    const all = donut(ALL_HOSPITALS, 'revenue', '2025-01', input);
    expect(all.segments.map((s) => s.value)).toEqual([3500, 2000, 0]);
    expect(all.centerValue).toBe('—');
  });

  it('breaks one hospital’s revenue into cases, OP and IP', () => {
    const d = donut('Apollo', 'cases');
    expect(d.title).toBe('Revenue Breakdown');
    expect(d.segments).toEqual([
      { label: 'Cases', value: 5000, color: seriesColours[0] },
      { label: 'OP', value: 0, color: seriesColours[1] },
      { label: 'IP', value: 800, color: seriesColours[2] },
    ]);
    expect([d.centerLabel, d.centerValue]).toEqual(['Total', '₹5.8K']);
    expect(donut('Zeta', 'cases').segments).toEqual([]);
  });

  it('leaves out parts whose role has no column', () => {
    const input = [{ hospital_name: 'A', year: 2025, month: 1, case_revenue: 100, ip_revenue: 50 }];
    expect(donut('A', 'cases', '2025-01', input).segments.map((s) => s.label)).toEqual(['Cases', 'IP']);
  });

  it('has no segments without a selected period', () => {
    expect(donut(ALL_HOSPITALS, 'cases', '').segments).toEqual([]);
    expect(donut(ALL_HOSPITALS, 'cases', '1999-01').segments).toEqual([]);
  });
});

describe('bars and their window', () => {
  const periods = tablePeriodsOf(rows, ALL_HOSPITALS);
  const columns = metricColumnsOf(periods);

  it('draws each series from the oldest period to the newest', () => {
    expect(barsOf(periods, columns, 'cases')).toEqual([
      { label: "Dec'24", value: 1 },
      { label: "Jan'25", value: 2 },
      { label: "Feb'25", value: 8 },
    ]);
    expect(barsOf(periods, columns, 'revenue').map((b) => b.value)).toEqual([100, 2000, 9000]);
    expect(barsOf(periods, columns, 'credits').map((b) => b.value)).toEqual([0, 900, 1500]);
  });

  it('has no case or credit bars without their column, but always revenue bars', () => {
    const bare = tablePeriodsOf([{ year: 2025, month: 1, other: 1 }], ALL_HOSPITALS);
    const bareColumns = metricColumnsOf(bare);
    expect(barsOf(bare, bareColumns, 'cases')).toEqual([]);
    expect(barsOf(bare, bareColumns, 'credits')).toEqual([]);
    expect(barsOf(bare, bareColumns, 'revenue')).toEqual([{ label: "Jan'25", value: 0 }]);
  });

  it.each([
    // periods, chartOffset → offset in force, ‹ enabled, › enabled
    [0, 0, 0, false, false],
    [4, 0, 0, false, false],
    [4, 3, 0, false, false],
    [10, 0, 0, true, false],
    [10, 3, 3, true, true],
    [10, 4, 4, false, true],
    [10, 9, 4, false, true],
  ])('%i periods at offset %i: %i in force, older %s, newer %s', (count, requested, offset, older, newer) => {
    const w = chartWindow(count, requested);
    expect([w.offset, w.canGoOlder, w.canGoNewer]).toEqual([offset, older, newer]);
  });

  it('lets "‹" step back four times over ten periods and shows six bars each time', () => {
    const bars = Array.from({ length: 10 }, (_, i) => ({ label: String(i), value: i }));
    let offset = 0;
    const seen: string[][] = [];
    while (chartWindow(10, offset).canGoOlder) {
      offset = chartWindow(10, offset).older;
      seen.push(visibleBars(bars, offset).map((b) => b.label));
    }
    expect(seen).toHaveLength(4);
    expect(seen[3]).toEqual(['0', '1', '2', '3', '4', '5']);
    expect(visibleBars(bars, 0).map((b) => b.label)).toEqual(['4', '5', '6', '7', '8', '9']);
    expect(chartWindow(10, 4).newer).toBe(3);
  });
});
