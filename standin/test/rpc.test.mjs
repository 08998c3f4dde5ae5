import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { client, signedIn, withStandin } from './helpers.mjs';

// The revenue screen's column rule: for each candidate in order, the first key equal to it or containing it.
function findColumn(keys, candidates) {
  for (const candidate of candidates) {
    const key = keys.find((k) => k.toLowerCase() === candidate || k.toLowerCase().includes(candidate));
    if (key) return key;
  }
  return null;
}

const roles = {
  statCases: [['case_count', 'total_cases', 'num_cases', 'cases'], 'case_count'],
  statOp: [['opd_count', 'op_count', 'op_cases', 'opd_cases', 'outpatient_count', 'outpatient'], 'opd_count'],
  statIp: [['ipd_count', 'ip_count', 'ip_cases', 'ipd_cases', 'inpatient_count', 'inpatient'], 'ipd_count'],
  revCases: [['case_revenue', 'case_earning', 'cases_revenue', 'case_amount'], 'case_revenue'],
  revOp: [['op_revenue', 'opd_revenue', 'outpatient_revenue', 'op_earning', 'op_amount'], 'op_revenue'],
  revIp: [['ip_revenue', 'ipd_revenue', 'inpatient_revenue', 'ip_earning', 'ip_amount'], 'ip_revenue'],
  payCredits: [['total_payments', 'payment_received', 'payments_received'], 'total_payments'],
  payExcess: [['available_excess', 'excess', 'surplus', 'excess_available', 'excess_amount'], 'available_excess'],
  payOutstanding: [['outstanding', 'due', 'pending', 'arrear', 'receivable'], 'outstanding'],
  payReconIn: [['reconciled_in', 'recon_in', 'reconciliation_in', 'fee_credit', 'fee_credits', 'inflow'], 'reconciled_in'],
  payReconOut: [['reconciled_out', 'recon_out', 'reconciliation_out', 'outflow', 'deduction', 'adjustment'], 'reconciled_out'],
};

// One surgeon, one hospital, two months of known figures.
function fixture(standin) {
  const account = standin.addAccount({ email: 'figures@kavlor.test', password: 'figures-password' });
  const surgeon_id = account.userId;
  const hospital = standin.db.add('hospitals', { name: 'Figures Hospital', surgeon_id });
  const add = (table, row) => standin.db.add(table, { surgeon_id, hospital_id: hospital.id, ...row });
  const first = add('cases', { case_date: '2024-05-03', professional_fee: 40000 });
  add('cases', { case_date: '2024-05-20', professional_fee: 10000 });
  add('cases', { case_date: '2024-04-11', professional_fee: 5000 });
  add('cases', { case_date: null, professional_fee: 99999 });
  standin.db.add('case_adjustments', { case_id: first.id, adjustment_amount: -2500 });
  add('opd_ipd_entries', { entry_date: '2024-05-02', entry_type: 'OPD', total_cases: 12, revenue: 6000 });
  add('opd_ipd_entries', { entry_date: '2024-05-09', entry_type: 'IPD', total_cases: 3, revenue: 9000 });
  add('opd_ipd_entries', { entry_date: '2024-05-09', entry_type: 'Teleconsult', total_cases: 2, revenue: 700 });
  add('payments', { amount: 30000, payment_date: '2024-05-30', is_void: false, reconciliation_year: 2024, reconciliation_month: 5 });
  add('payments', { amount: 77777, payment_date: '2024-05-30', is_void: true, reconciliation_year: 2024, reconciliation_month: 5 });
  add('payments', { amount: 8000, payment_date: '2024-04-15', is_void: false, reconciliation_year: null, reconciliation_month: null });
  add('reconciliations', { from_year: 2024, from_month: 4, to_year: 2024, to_month: 5, amount: 3000 });
  return { account, hospital };
}

describe('revenue procedures', () => {
  it('computes the monthly hospital summary from the stored rows with detectable columns', () =>
    withStandin({ size: 'empty', now: () => Date.parse('2024-06-15T10:00:00Z') }, async (standin) => {
      const { account, hospital } = fixture(standin);
      const { supabase } = await signedIn(standin, standin.accounts.indexOf(account));
      const { data, error } = await supabase.rpc('hospital_monthly_revenue_summary_desktop');
      assert.equal(error, null);
      assert.deepEqual(data, [
        {
          hospital_id: hospital.id, hospital_name: 'Figures Hospital', year: 2024, month: 5,
          case_count: 2, opd_count: 12, ipd_count: 3, case_revenue: 47500, op_revenue: 6000, ip_revenue: 9000,
          total_payments: 30000, available_excess: 0, outstanding: 29500, reconciled_in: 3000, reconciled_out: 0,
        },
        {
          hospital_id: hospital.id, hospital_name: 'Figures Hospital', year: 2024, month: 4,
          case_count: 1, opd_count: 0, ipd_count: 0, case_revenue: 5000, op_revenue: 0, ip_revenue: 0,
          total_payments: 8000, available_excess: 0, outstanding: 0, reconciled_in: 0, reconciled_out: 3000,
        },
      ]);
      const keys = Object.keys(data[0]);
      for (const [role, [candidates, expected]] of Object.entries(roles)) {
        assert.equal(findColumn(keys, candidates), expected, role);
      }
      assert.equal(keys.find((k) => k.includes('hospital') && k.includes('name')), 'hospital_name');
    }));

  it('answers the summary, the monthly breakdown and the previous month', () =>
    withStandin({ size: 'empty', now: () => Date.parse('2024-06-15T10:00:00Z') }, async (standin) => {
      const { account, hospital } = fixture(standin);
      const { supabase } = await signedIn(standin, standin.accounts.indexOf(account));
      const [summary, monthly, previous] = await Promise.all([
        supabase.rpc('get_revenue_summary_metrics'),
        supabase.rpc('get_monthly_revenue_breakdown'),
        supabase.rpc('hospital_breakdown_previous_month'),
      ]);
      assert.equal(summary.data.total_cases, 3);
      assert.equal(summary.data.total_revenue, 67500);
      assert.equal(summary.data.total_payments, 38000);
      assert.equal(summary.data.previous_month_revenue, 62500);
      assert.equal(summary.data.current_month_revenue, 0);
      assert.deepEqual(monthly.data.map((m) => [m.year, m.month, m.total_revenue]), [[2024, 5, 62500], [2024, 4, 5000]]);
      assert.equal(previous.data.length, 1);
      assert.equal(previous.data[0].hospital_id, hospital.id);
      assert.equal(previous.data[0].total_revenue, 62500);

      const anonymous = await client(standin).rpc('hospital_monthly_revenue_summary_desktop');
      assert.deepEqual(anonymous.data, []);
      const other = standin.addAccount({ email: 'other@kavlor.test', password: 'other-password' });
      const otherClient = (await signedIn(standin, standin.accounts.indexOf(other))).supabase;
      assert.deepEqual((await otherClient.rpc('get_monthly_revenue_breakdown')).data, []);
      const withArgs = await supabase.rpc('get_monthly_revenue_breakdown', { year: 2024 });
      assert.equal(withArgs.error.code, 'PGRST202');
      const unknown = await supabase.rpc('no_such_function');
      assert.equal(unknown.status, 404);
    }));
});
