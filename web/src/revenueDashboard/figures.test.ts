import { describe, expect, it } from 'vitest';
import {
  detectMetricColumns,
  findColumn,
  findHospitalColumn,
  foldRows,
  groupByPeriod,
  idColumns,
  periodColumns,
  periodLabel,
  toNum,
} from './figures';

describe('toNum', () => {
  it.each([
    [12.5, 12.5],
    [-3, -3],
    [null, 0],
    [false, 0],
    [true, 1],
    ['', 0],
    ['   ', 0],
    ['42', 42],
    [' 1500.75 ', 1500.75],
    ['-7', -7],
    ['.5', 0.5],
    ['1e3', 1000],
    [undefined, undefined],
    ['12abc', undefined],
    ['1,000', undefined],
    ['0x10', undefined],
    ['Infinity', undefined],
    ['NaN', undefined],
    [Number.NaN, undefined],
    [Number.POSITIVE_INFINITY, undefined],
    [{}, undefined],
    [[], undefined],
    [[5], undefined],
  ])('%j reads as %j', (value, expected) => {
    expect(toNum(value)).toBe(expected);
  });
});

describe('column detection', () => {
  it.each([
    [{ id: 1, hospital_id: 2, hospital_name: 'A' }, 'hospital_name'],
    [{ Hospital_Name: 'A', name: 'B' }, 'Hospital_Name'],
    [{ hospital_id: 2, name: 'B' }, 'name'],
    [{ hospital_id: 2, hospital: 'C' }, 'hospital'],
    [{ hospital_id: 2, hospital_uid: 'x' }, undefined],
    [{ year: 2025 }, undefined],
  ])('the hospital column of %j is %j', (row, expected) => {
    expect(findHospitalColumn(row)).toBe(expected);
  });

  it('finds period and id columns by name, in the row order', () => {
    const row = { id: 1, Year: 2025, month: 3, fiscal_year: 2024, created_month_x: 1, surgeon_id: 's', idea: 0, ID: 9 };
    expect(periodColumns(row)).toEqual(['Year', 'month', 'fiscal_year', 'created_month_x']);
    expect(idColumns(row)).toEqual(['id', 'surgeon_id', 'ID']);
  });

  it('takes the first candidate that finds a key, matching by containment', () => {
    const keys = ['hospital_name', 'year', 'month', 'opd_cases', 'ipd_cases', 'cases_revenue'];
    const found = detectMetricColumns(keys);
    expect(found.statCases).toBe('opd_cases');
    expect(found.statOp).toBe('opd_cases');
    expect(found.statIp).toBe('ipd_cases');
    expect(found.revCases).toBe('cases_revenue');
    expect(found.payCredits).toBeNull();
    expect(findColumn(['Total_Cases', 'case_count_x'], 'case_count', 'total_cases')).toBe('case_count_x');
    expect(findColumn(['a', 'b'], 'c')).toBeNull();
  });

  it('detects every role of a conventional answer', () => {
    const keys = [
      'hospital_name',
      'year',
      'month',
      'case_count',
      'op_count',
      'ip_count',
      'case_revenue',
      'op_revenue',
      'ip_revenue',
      'total_payments',
      'available_excess',
      'outstanding',
      'reconciled_in',
      'reconciled_out',
    ];
    expect(detectMetricColumns(keys)).toEqual({
      statCases: 'case_count',
      statOp: 'op_count',
      statIp: 'ip_count',
      revCases: 'case_revenue',
      revOp: 'op_revenue',
      revIp: 'ip_revenue',
      payCredits: 'total_payments',
      payExcess: 'available_excess',
      payOutstanding: 'outstanding',
      payReconIn: 'reconciled_in',
      payReconOut: 'reconciled_out',
    });
  });
});

describe('periodLabel', () => {
  it.each([
    [{ year: 2025, month: 1 }, 'January 2025'],
    [{ year: '2024', month: ' 12 ' }, 'December 2024'],
    [{ year: 2025 }, '2025'],
    [{ year: 2025, month: 0 }, '2025'],
    [{ year: 2025, month: null }, '2025'],
    [{ month: 5 }, ''],
    [{ year: 0, month: 5 }, ''],
    [{ year: 'n/a', month: 'x' }, ''],
    [{ hospital: 'A' }, ''],
    [{ year: 1e12, month: 1 }, ''],
  ])('%j is labelled %j', (row, expected) => {
    expect(periodLabel(row)).toBe(expected);
  });
});

describe('groupByPeriod', () => {
  it('groups rows by year and month, newest first, in their order', () => {
    const rows = [
      { hospital: 'A', year: 2024, month: 12 },
      { hospital: 'A', year: 2025, month: 2 },
      { hospital: 'B', year: '2024', month: '12' },
      { hospital: 'B', year: 2025, month: 1 },
    ];
    const periods = groupByPeriod(rows);
    expect(periods.map((p) => [p.sortKey, p.label])).toEqual([
      ['2025-02', 'February 2025'],
      ['2025-01', 'January 2025'],
      ['2024-12', 'December 2024'],
    ]);
    expect(periods[2].rows).toEqual([rows[0], rows[2]]);
    expect(periods[2].sourceRows).toEqual(periods[2].rows);
  });

  it('makes one unnamed period of rows without period columns, and none of no rows', () => {
    const rows = [
      { hospital: 'A', total: 1 },
      { hospital: 'B', total: 2 },
    ];
    expect(groupByPeriod(rows)).toEqual([{ label: '', sortKey: '', rows, sourceRows: rows }]);
    expect(groupByPeriod([])).toEqual([]);
  });

  it('keys a year without a month by the year and -00, labelled with the year', () => {
    const periods = groupByPeriod([{ year: 2024 }, { year: 2025 }]);
    expect(periods.map((p) => [p.sortKey, p.label])).toEqual([
      ['2025-00', '2025'],
      ['2024-00', '2024'],
    ]);
  });

  it('uses the key as the label when the row gives none, and 0 for missing or unreadable parts', () => {
    const periods = groupByPeriod([
      { year: null, month: 3 },
      { year: 'soon', month: 4 },
      { year: 2025, month: 7 },
      { year: 2025 },
    ]);
    expect(periods.map((p) => [p.sortKey, p.label])).toEqual([
      ['2025-07', 'July 2025'],
      ['2025-00', '2025'],
      ['0-04', '0-04'],
      ['0-03', '0-03'],
    ]);
  });
});

describe('foldRows', () => {
  it('sums keys that are numbers in every row and keeps the first row elsewhere', () => {
    const rows = [
      { hospital: 'A', year: 2025, cases: 2, revenue: '1000.5', note: 'x', excess: null, only_first: 4 },
      { hospital: 'B', year: 2025, cases: '3', revenue: 500, note: 'y', excess: 7 },
      { hospital: 'C', year: 2025, cases: null, revenue: 'n/a', note: 'z', excess: '' },
    ];
    expect(foldRows(rows, ['hospital', 'year'])).toEqual({
      hospital: 'A',
      year: 2025,
      cases: 5,
      revenue: '1000.5',
      note: 'x',
      excess: 7,
      only_first: 4,
    });
  });

  it.each([
    // the second hospital's fee credits → the month's
    ['a text that is no number', '7,000', NaN],
    ['no such key', undefined, NaN],
    ['an object', {}, NaN],
    ['a numeric text', ' 7000 ', 12000],
    ['null', null, 5000],
  ])('folds a figure over %s in one row to the sum or to no number', (_name, second, folded) => {
    const a = { hospital_name: 'A', month: 1, total_payments: 5000, rank: 1, note: 'first' };
    const b = {
      hospital_name: 'B',
      month: 1,
      rank: 'x',
      note: 'second',
      ...(second === undefined ? {} : { total_payments: second }),
    };
    expect(foldRows([a, b], ['hospital_name', 'month'])).toEqual({ ...a, total_payments: folded });
  });

  it('leaves the rows untouched', () => {
    const rows = [{ cases: 1 }, { cases: 2 }];
    foldRows(rows, new Set());
    expect(rows).toEqual([{ cases: 1 }, { cases: 2 }]);
  });
});
