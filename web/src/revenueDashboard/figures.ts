// Rows of the revenue procedure are known only by their column names: these
// functions find the hospital, period and figure columns, read values as
// numbers, group rows by month and fold a month's rows into one.

export type RevenueRow = Record<string, unknown>;

export interface PeriodGroup {
  /** Text shown for the period ("January 2025", "2025", or the key itself). */
  label: string;
  /** Year, "-", month in two digits; empty when the rows have no period columns. */
  sortKey: string;
  rows: RevenueRow[];
  sourceRows: RevenueRow[];
}

const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

/**
 * A value read as a number: numbers as they are, null, false and blank texts
 * 0, true 1, a text holding one decimal number that number; anything else
 * (a missing key included) undefined. Non-finite values are not numbers.
 */
export function toNum(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (value === null || value === false) return 0;
  if (value === true) return 1;
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  if (text === '') return 0;
  if (!DECIMAL.test(text)) return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? n : undefined;
}

/** `toNum` with a missing key, null or a value that is not a number as 0. */
export const numOrZero = (value: unknown): number => toNum(value) ?? 0;

/** The value of a hospital column as text, null and missing as the empty text. */
export const cellText = (value: unknown): string => (value === null || value === undefined ? '' : String(value));

export function findHospitalColumn(row: RevenueRow): string | undefined {
  const keys = Object.keys(row);
  const lower = (k: string) => k.toLowerCase();
  return (
    keys.find((k) => lower(k).includes('hospital') && lower(k).includes('name')) ??
    keys.find((k) => lower(k) === 'name') ??
    keys.find((k) => lower(k).includes('hospital') && !lower(k).includes('id'))
  );
}

export function periodColumns(row: RevenueRow): string[] {
  return Object.keys(row).filter((k) => {
    const l = k.toLowerCase();
    return l === 'year' || l === 'month' || l.includes('_year') || l.includes('_month');
  });
}

function yearAndMonthColumns(row: RevenueRow): { year?: string; month?: string } {
  const columns = periodColumns(row);
  return {
    year: columns.find((k) => k.toLowerCase().includes('year')),
    month: columns.find((k) => k.toLowerCase().includes('month')),
  };
}

export function idColumns(row: RevenueRow): string[] {
  return Object.keys(row).filter((k) => {
    const l = k.toLowerCase();
    return l === 'id' || l.endsWith('_id');
  });
}

/** The first key that contains the first candidate that finds one. */
export function findColumn(keys: readonly string[], ...candidates: string[]): string | null {
  for (const candidate of candidates) {
    const c = candidate.toLowerCase();
    const key = keys.find((k) => k.toLowerCase().includes(c));
    if (key !== undefined) return key;
  }
  return null;
}

/** The table's figure columns in order: group and heading, how they are written, and the column names tried. */
export const metricRoles = [
  {
    role: 'statCases',
    group: 'Statistics',
    heading: 'Cases',
    kind: 'count',
    candidates: ['case_count', 'total_cases', 'num_cases', 'cases'],
  },
  {
    role: 'statOp',
    group: 'Statistics',
    heading: 'OP',
    kind: 'count',
    candidates: ['opd_count', 'op_count', 'op_cases', 'opd_cases', 'outpatient_count', 'outpatient'],
  },
  {
    role: 'statIp',
    group: 'Statistics',
    heading: 'IP',
    kind: 'count',
    candidates: ['ipd_count', 'ip_count', 'ip_cases', 'ipd_cases', 'inpatient_count', 'inpatient'],
  },
  {
    role: 'revCases',
    group: 'Revenue Generated',
    heading: 'Cases',
    kind: 'money',
    candidates: ['case_revenue', 'case_earning', 'cases_revenue', 'case_amount'],
  },
  {
    role: 'revOp',
    group: 'Revenue Generated',
    heading: 'OP',
    kind: 'money',
    candidates: ['op_revenue', 'opd_revenue', 'outpatient_revenue', 'op_earning', 'op_amount'],
  },
  {
    role: 'revIp',
    group: 'Revenue Generated',
    heading: 'IP',
    kind: 'money',
    candidates: ['ip_revenue', 'ipd_revenue', 'inpatient_revenue', 'ip_earning', 'ip_amount'],
  },
  {
    role: 'payCredits',
    group: 'Payments',
    heading: 'Fee Credits',
    kind: 'money',
    candidates: ['total_payments', 'payment_received', 'payments_received'],
  },
  {
    role: 'payExcess',
    group: 'Payments',
    heading: 'Excess',
    kind: 'money',
    candidates: ['available_excess', 'excess', 'surplus', 'excess_available', 'excess_amount'],
  },
  {
    role: 'payOutstanding',
    group: 'Payments',
    heading: 'Outstanding',
    kind: 'money',
    candidates: ['outstanding', 'due', 'pending', 'arrear', 'receivable'],
  },
  {
    role: 'payReconIn',
    group: 'Payments',
    heading: 'Recon In',
    kind: 'money',
    candidates: ['reconciled_in', 'recon_in', 'reconciliation_in', 'fee_credit', 'fee_credits', 'inflow'],
  },
  {
    role: 'payReconOut',
    group: 'Payments',
    heading: 'Recon Out',
    kind: 'money',
    candidates: ['reconciled_out', 'recon_out', 'reconciliation_out', 'outflow', 'deduction', 'adjustment'],
  },
] as const;

export type MetricRole = (typeof metricRoles)[number]['role'];
export type MetricColumns = Record<MetricRole, string | null>;

export function detectMetricColumns(keys: readonly string[]): MetricColumns {
  return Object.fromEntries(metricRoles.map((m) => [m.role, findColumn(keys, ...m.candidates)])) as MetricColumns;
}

/** "January 2025" (in the default locale), "2025" for a year alone, else the empty text. */
export function periodLabel(row: RevenueRow): string {
  const columns = yearAndMonthColumns(row);
  const year = columns.year === undefined ? undefined : toNum(row[columns.year]);
  const month = columns.month === undefined ? undefined : toNum(row[columns.month]);
  const hasYear = year !== undefined && year !== 0;
  const hasMonth = month !== undefined && month !== 0;
  if (hasYear && hasMonth) {
    const first = new Date(year, month - 1, 1);
    if (Number.isNaN(first.getTime())) return '';
    return first.toLocaleDateString(undefined, { month: 'long', year: 'numeric' });
  }
  return hasYear ? String(year) : '';
}

/** Rows by month, newest first; one period with empty label and key when the rows have no period columns. */
export function groupByPeriod(rows: readonly RevenueRow[]): PeriodGroup[] {
  if (rows.length === 0) return [];
  const { year, month } = yearAndMonthColumns(rows[0]);
  if (year === undefined && month === undefined) {
    return [{ label: '', sortKey: '', rows: [...rows], sourceRows: [...rows] }];
  }
  const part = (row: RevenueRow, column: string | undefined) => (column === undefined ? 0 : numOrZero(row[column]));
  const byKey = new Map<string, RevenueRow[]>();
  for (const row of rows) {
    const key = `${part(row, year)}-${String(part(row, month)).padStart(2, '0')}`;
    const members = byKey.get(key);
    if (members) members.push(row);
    else byKey.set(key, [row]);
  }
  return [...byKey.entries()]
    .sort(([a], [b]) => (a < b ? 1 : a > b ? -1 : 0))
    .map(([sortKey, members]) => ({
      label: periodLabel(members[0]) || sortKey,
      sortKey,
      rows: members,
      sourceRows: members,
    }));
}

/** The sum of a key over the rows, or undefined when some row does not hold it as a number. */
function sumOf(rows: readonly RevenueRow[], key: string): number | undefined {
  let sum = 0;
  for (const row of rows) {
    const n = Object.prototype.hasOwnProperty.call(row, key) ? toNum(row[key]) : undefined;
    if (n === undefined) return undefined;
    sum += n;
  }
  return sum;
}

/**
 * One row made of several: a copy of the first, in which every key that is
 * not excluded and is a number in every row holds the sum over the rows. A
 * figure (the column of a metric role) that some row does not hold as a
 * number is not a number, so that no one row's value stands for the sum.
 */
export function foldRows(rows: readonly RevenueRow[], excluded: ReadonlySet<string> | readonly string[]): RevenueRow {
  const skip = excluded instanceof Set ? excluded : new Set(excluded as readonly string[]);
  const first = rows[0] ?? {};
  const figures = new Set(Object.values(detectMetricColumns(Object.keys(first))));
  const folded: RevenueRow = { ...first };
  for (const key of Object.keys(first)) {
    if (skip.has(key)) continue;
    const sum = sumOf(rows, key);
    if (sum !== undefined) folded[key] = sum;
    else if (figures.has(key)) folded[key] = NaN;
  }
  return folded;
}
