// What the revenue screen shows, derived from the procedure's rows and the
// screen's selections: hospitals, table periods, analytics selection, donut
// segments, bars and the bar charts' window.
import {
  cellText,
  detectMetricColumns,
  findHospitalColumn,
  foldRows,
  groupByPeriod,
  idColumns,
  periodColumns,
  toNum,
  type MetricColumns,
  type MetricRole,
  type PeriodGroup,
  type RevenueRow,
} from './figures';
import { formatCount, formatMoney, shortPeriod } from './formats';

export const ALL_HOSPITALS = '__ALL__';
export const CHART_WINDOW = 6;
const MAX_PERIOD_BUTTONS = 12;

export const seriesColours = [
  '#00838F',
  '#3F51B5',
  '#FF7043',
  '#43A047',
  '#AB47BC',
  '#F9A825',
  '#26C6DA',
  '#EF5350',
  '#78909C',
  '#66BB6A',
] as const;

export const metricLabels = [
  { metric: 'cases', label: 'Cases' },
  { metric: 'ops', label: 'Ops' },
  { metric: 'ips', label: 'IPs' },
  { metric: 'revenue', label: 'Revenue' },
  { metric: 'credits', label: 'Fee Credits' },
] as const;

export type DonutMetric = (typeof metricLabels)[number]['metric'];

export interface DonutSegment {
  label: string;
  value: number;
  color: string;
}

export interface Bar {
  label: string;
  value: number;
}

/** The procedure's answer kept as rows: only plain objects count. */
export function revenueRowsOf(data: unknown): RevenueRow[] {
  if (!Array.isArray(data)) return [];
  return data.filter((r): r is RevenueRow => typeof r === 'object' && r !== null && !Array.isArray(r));
}

export function hospitalNames(rows: readonly RevenueRow[], hospitalColumn: string | undefined): string[] {
  if (hospitalColumn === undefined) return [];
  const names = new Set(rows.map((r) => cellText(r[hospitalColumn])));
  names.delete('');
  return [...names].sort();
}

/** Per period, the selected hospital's figures, or the total over all hospitals. */
export function tablePeriodsOf(rows: readonly RevenueRow[], selectedHospital: string): PeriodGroup[] {
  if (rows.length === 0) return [];
  const hospitalColumn = findHospitalColumn(rows[0]);
  const excluded = new Set([
    ...(hospitalColumn === undefined ? [] : [hospitalColumn]),
    ...periodColumns(rows[0]),
    ...idColumns(rows[0]),
  ]);
  const chosen =
    selectedHospital === ALL_HOSPITALS || hospitalColumn === undefined
      ? rows
      : rows.filter((r) => cellText(r[hospitalColumn]) === selectedHospital);
  return groupByPeriod(chosen).map((p) => ({
    ...p,
    sourceRows: p.rows,
    rows: p.rows.length > 1 ? [foldRows(p.rows, excluded)] : p.rows,
  }));
}

export function metricColumnsOf(tablePeriods: readonly PeriodGroup[]): MetricColumns | null {
  const first = tablePeriods[0]?.rows[0];
  return first ? detectMetricColumns(Object.keys(first)) : null;
}

const yearOf = (sortKey: string) => sortKey.split('-')[0];

/** Distinct years of the periods, newest first. */
export function yearsOf(periods: readonly PeriodGroup[]): string[] {
  return [...new Set(periods.map((p) => yearOf(p.sortKey)))].sort().reverse();
}

export function newestPeriodOfYear(periods: readonly PeriodGroup[], year: string): string | null {
  return periods.find((p) => p.sortKey.startsWith(`${year}-`))?.sortKey ?? null;
}

/** The selection made when the rows arrive: the newest year and its newest period. */
export function initialSelection(periods: readonly PeriodGroup[]): { year: string | null; period: string | null } {
  const year = yearsOf(periods)[0];
  if (!year) return { year: null, period: null };
  return { year, period: newestPeriodOfYear(periods, year) };
}

/** The period pills: the selected year's periods, or the newest ones; at most twelve. */
export function periodButtons(periods: readonly PeriodGroup[], selectedYear: string | null): PeriodGroup[] {
  const shown = selectedYear ? periods.filter((p) => p.sortKey.startsWith(`${selectedYear}-`)) : periods;
  return shown.slice(0, MAX_PERIOD_BUTTONS);
}

/** The sum of the roles' cells; a role without a column counts 0, a cell that is not a number makes it not a number. */
function totalOfRoles(row: RevenueRow, columns: MetricColumns | null, roles: readonly MetricRole[]): number {
  let sum = 0;
  for (const role of roles) {
    const column = columns?.[role];
    if (column && column in row) sum += toNum(row[column]) ?? NaN;
  }
  return sum;
}

/** A total as the charts draw it: one that is not a number counts 0. */
function chartValue(row: RevenueRow, columns: MetricColumns | null, roles: readonly MetricRole[]): number {
  const total = totalOfRoles(row, columns, roles);
  return Number.isNaN(total) ? 0 : total;
}

const donutRoles: Record<DonutMetric, readonly MetricRole[]> = {
  cases: ['statCases'],
  ops: ['statOp'],
  ips: ['statIp'],
  revenue: ['revCases', 'revOp', 'revIp'],
  credits: ['payCredits'],
};

const REVENUE_ROLES = donutRoles.revenue;

export interface Donut {
  title: string;
  segments: DonutSegment[];
  centerLabel: string;
  centerValue: string;
  /** How the legend writes a segment's value. */
  formatValue: (n: number) => string;
}

/**
 * The donut of the selected period, from the table's periods (`tablePeriodsOf` for the selected
 * hospital): all hospitals share it row by row, one hospital's is broken into its revenue parts.
 * Its centre value is the table's figure of the period, folded alike.
 */
export function donutOf(args: {
  tablePeriods: readonly PeriodGroup[];
  selectedPeriod: string | null;
  selectedHospital: string;
  hospitalColumn: string | undefined;
  columns: MetricColumns | null;
  metric: DonutMetric;
}): Donut {
  const { tablePeriods, selectedPeriod, selectedHospital, hospitalColumn, columns, metric } = args;
  const period = selectedPeriod ? tablePeriods.find((p) => p.sortKey === selectedPeriod) : undefined;
  const folded = period?.rows[0];
  const totalOf = (roles: readonly MetricRole[]) => (folded ? totalOfRoles(folded, columns, roles) : 0);

  if (selectedHospital === ALL_HOSPITALS) {
    const money = metric === 'revenue' || metric === 'credits';
    const format = money ? formatMoney : formatCount;
    const segments = (period?.sourceRows ?? []).map((row, i) => ({
      label: hospitalColumn === undefined || row[hospitalColumn] == null ? `H${i + 1}` : cellText(row[hospitalColumn]),
      value: chartValue(row, columns, donutRoles[metric]),
      color: seriesColours[i % seriesColours.length],
    }));
    return {
      title: 'Hospital Share',
      segments,
      centerLabel: metricLabels.find((m) => m.metric === metric)!.label,
      centerValue: format(totalOf(donutRoles[metric])),
      formatValue: format,
    };
  }

  const parts = [
    { label: 'Cases', role: 'revCases' },
    { label: 'OP', role: 'revOp' },
    { label: 'IP', role: 'revIp' },
  ] as const;
  const segments = folded
    ? parts
        .map((p, i) => ({ ...p, color: seriesColours[i] }))
        .filter((p) => columns?.[p.role])
        .map((p) => ({ label: p.label, value: chartValue(folded, columns, [p.role]), color: p.color }))
    : [];
  return {
    title: 'Revenue Breakdown',
    segments,
    centerLabel: 'Total',
    centerValue: formatMoney(totalOf(REVENUE_ROLES)),
    formatValue: formatMoney,
  };
}

export type BarSeries = 'cases' | 'revenue' | 'credits';

/** The bars of one chart, oldest period first. */
export function barsOf(tablePeriods: readonly PeriodGroup[], columns: MetricColumns | null, series: BarSeries): Bar[] {
  const roles: readonly MetricRole[] =
    series === 'cases' ? ['statCases'] : series === 'credits' ? ['payCredits'] : REVENUE_ROLES;
  if (series !== 'revenue' && !columns?.[roles[0]]) return [];
  return [...tablePeriods].reverse().map((p) => ({
    label: shortPeriod(p.label),
    value: chartValue(p.rows[0], columns, roles),
  }));
}

export interface ChartWindow {
  /** The offset in force: periods moved back from the newest. */
  offset: number;
  canGoOlder: boolean;
  canGoNewer: boolean;
  /** The offsets after "‹" and after "›". */
  older: number;
  newer: number;
}

export function chartWindow(periodCount: number, chartOffset: number): ChartWindow {
  const largest = Math.max(0, periodCount - CHART_WINDOW);
  const offset = Math.min(chartOffset, largest);
  return {
    offset,
    canGoOlder: offset < largest,
    canGoNewer: offset > 0,
    older: Math.min(offset + 1, largest),
    newer: Math.max(0, offset - 1),
  };
}

/** The six bars ending `offset` periods before the newest. */
export function visibleBars(bars: readonly Bar[], offset: number): Bar[] {
  const end = Math.max(0, bars.length - offset);
  return bars.slice(Math.max(0, end - CHART_WINDOW), end);
}
