// The revenue procedures, computed from the caller's stored rows (security invoker: a caller sees
// only its own rows, an anonymous caller none).

import { visibleRows } from './rest/access.mjs';

function number(value) {
  if (value === null || value === undefined) return 0;
  const parsed = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(parsed) ? parsed : 0;
}

function money(value) {
  return Math.round(value * 100) / 100;
}

function monthOf(dateText) {
  if (typeof dateText !== 'string' || !/^\d{4}-\d{2}/.test(dateText)) return null;
  return { year: Number(dateText.slice(0, 4)), month: Number(dateText.slice(5, 7)) };
}

function periodKey(year, month) {
  return `${year}-${String(month).padStart(2, '0')}`;
}

function emptyFigures() {
  return {
    case_count: 0,
    opd_count: 0,
    ipd_count: 0,
    case_revenue: 0,
    op_revenue: 0,
    ip_revenue: 0,
    total_payments: 0,
    reconciled_in: 0,
    reconciled_out: 0,
  };
}

// Figures per (hospital id, period): Map(hospitalId -> Map(periodKey -> figures)).
function collect(db, requester) {
  const rows = (table) => visibleRows(db, table, requester);
  const hospitals = rows('hospitals');
  const byHospital = new Map(hospitals.map((h) => [h.id, new Map()]));
  function figures(hospitalId, period) {
    const periods = byHospital.get(hospitalId);
    if (!periods || !period) return null;
    const key = periodKey(period.year, period.month);
    if (!periods.has(key)) periods.set(key, { ...period, ...emptyFigures() });
    return periods.get(key);
  }
  const adjustments = new Map();
  for (const adjustment of rows('case_adjustments')) {
    adjustments.set(adjustment.case_id, (adjustments.get(adjustment.case_id) ?? 0) + number(adjustment.adjustment_amount));
  }
  for (const row of rows('cases')) {
    const f = figures(row.hospital_id, monthOf(row.case_date));
    if (!f) continue;
    f.case_count += 1;
    f.case_revenue += number(row.professional_fee) + (adjustments.get(row.id) ?? 0);
  }
  for (const entry of rows('opd_ipd_entries')) {
    const f = figures(entry.hospital_id, monthOf(entry.entry_date));
    if (!f) continue;
    if (entry.entry_type === 'OPD') {
      f.opd_count += number(entry.total_cases);
      f.op_revenue += number(entry.revenue);
    } else if (entry.entry_type === 'IPD') {
      f.ipd_count += number(entry.total_cases);
      f.ip_revenue += number(entry.revenue);
    }
  }
  for (const payment of rows('payments')) {
    if (payment.is_void === true) continue;
    const period =
      payment.reconciliation_year && payment.reconciliation_month
        ? { year: payment.reconciliation_year, month: payment.reconciliation_month }
        : monthOf(payment.payment_date);
    const f = figures(payment.hospital_id, period);
    if (f) f.total_payments += number(payment.amount);
  }
  for (const recon of rows('reconciliations')) {
    const from = figures(recon.hospital_id, recon.from_year && { year: recon.from_year, month: recon.from_month });
    const to = figures(recon.hospital_id, recon.to_year && { year: recon.to_year, month: recon.to_month });
    if (from) from.reconciled_out += number(recon.amount);
    if (to) to.reconciled_in += number(recon.amount);
  }
  return { hospitals, byHospital };
}

function generated(f) {
  return f.case_revenue + f.op_revenue + f.ip_revenue;
}

function balanceColumns(f) {
  const balance = f.total_payments + f.reconciled_in - f.reconciled_out - generated(f);
  return { available_excess: money(Math.max(0, balance)), outstanding: money(Math.max(0, -balance)) };
}

function byPeriodDesc(a, b) {
  return b.year - a.year || b.month - a.month;
}

export function hospitalMonthlyRevenueSummary({ db, requester }) {
  const { hospitals, byHospital } = collect(db, requester);
  const result = [];
  for (const hospital of hospitals) {
    for (const f of byHospital.get(hospital.id).values()) {
      result.push({
        hospital_id: hospital.id,
        hospital_name: hospital.name,
        year: f.year,
        month: f.month,
        case_count: f.case_count,
        opd_count: f.opd_count,
        ipd_count: f.ipd_count,
        case_revenue: money(f.case_revenue),
        op_revenue: money(f.op_revenue),
        ip_revenue: money(f.ip_revenue),
        total_payments: money(f.total_payments),
        ...balanceColumns(f),
        reconciled_in: money(f.reconciled_in),
        reconciled_out: money(f.reconciled_out),
      });
    }
  }
  return result.sort((a, b) => byPeriodDesc(a, b) || (a.hospital_name < b.hospital_name ? -1 : a.hospital_name > b.hospital_name ? 1 : 0));
}

function monthlyTotals(db, requester) {
  const { byHospital } = collect(db, requester);
  const months = new Map();
  for (const periods of byHospital.values()) {
    for (const f of periods.values()) {
      const key = periodKey(f.year, f.month);
      if (!months.has(key)) months.set(key, { year: f.year, month: f.month, ...emptyFigures() });
      const total = months.get(key);
      for (const column of Object.keys(emptyFigures())) total[column] += f[column];
    }
  }
  return [...months.values()].sort(byPeriodDesc);
}

export function monthlyRevenueBreakdown({ db, requester }) {
  return monthlyTotals(db, requester).map((f) => ({
    year: f.year,
    month: f.month,
    case_count: f.case_count,
    opd_count: f.opd_count,
    ipd_count: f.ipd_count,
    case_revenue: money(f.case_revenue),
    op_revenue: money(f.op_revenue),
    ip_revenue: money(f.ip_revenue),
    total_revenue: money(generated(f)),
    total_payments: money(f.total_payments),
  }));
}

function previousMonth(now) {
  const year = now.getUTCFullYear();
  const month = now.getUTCMonth() + 1;
  return month === 1 ? { year: year - 1, month: 12 } : { year, month: month - 1 };
}

export function createRpcs({ now }) {
  return {
    get_revenue_summary_metrics({ db, requester }) {
      const months = monthlyTotals(db, requester);
      const sum = (column) => months.reduce((total, f) => total + f[column], 0);
      const current = now();
      const thisKey = periodKey(current.getUTCFullYear(), current.getUTCMonth() + 1);
      const last = previousMonth(current);
      const lastKey = periodKey(last.year, last.month);
      const revenueOf = (key) => {
        const f = months.find((m) => periodKey(m.year, m.month) === key);
        return f ? money(generated(f)) : 0;
      };
      const totals = { ...emptyFigures() };
      for (const column of Object.keys(totals)) totals[column] = sum(column);
      return {
        total_cases: totals.case_count,
        total_hospitals: visibleRows(db, 'hospitals', requester).length,
        total_case_revenue: money(totals.case_revenue),
        total_opd_revenue: money(totals.op_revenue),
        total_ipd_revenue: money(totals.ip_revenue),
        total_revenue: money(generated(totals)),
        total_payments: money(totals.total_payments),
        ...balanceColumns(totals),
        current_month_revenue: revenueOf(thisKey),
        previous_month_revenue: revenueOf(lastKey),
      };
    },
    get_monthly_revenue_breakdown: monthlyRevenueBreakdown,
    hospital_monthly_revenue_summary_desktop: hospitalMonthlyRevenueSummary,
    hospital_breakdown_previous_month({ db, requester }) {
      const { year, month } = previousMonth(now());
      return hospitalMonthlyRevenueSummary({ db, requester })
        .filter((row) => row.year === year && row.month === month)
        .map(({ year: _y, month: _m, ...rest }) => ({
          ...rest,
          total_revenue: money(rest.case_revenue + rest.op_revenue + rest.ip_revenue),
        }));
    },
  };
}
