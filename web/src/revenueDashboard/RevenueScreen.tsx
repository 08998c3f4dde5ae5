import { useEffect, useMemo, useState, type CSSProperties } from 'react';
import { colour } from '../appShell/colourPalette';
import { getBackend } from '../backend';
import { BarChartCard, DonutCard, type BarCard } from './AnalyticsPanel';
import {
  ALL_HOSPITALS,
  barsOf,
  chartWindow,
  donutOf,
  hospitalNames,
  initialSelection,
  metricColumnsOf,
  newestPeriodOfYear,
  periodButtons,
  tablePeriodsOf,
  visibleBars,
  yearsOf,
  type DonutMetric,
} from './dashboard';
import { findHospitalColumn, groupByPeriod, type RevenueRow } from './figures';
import { formatMoney } from './formats';
import { callRevenueProcedure, pollRevenueRows, type RpcAnswer } from './polling';
import { RevenueTable } from './RevenueTable';

const panelHead: CSSProperties = {
  background: colour.navy,
  color: colour.white,
  textTransform: 'uppercase',
  fontSize: 12,
  fontWeight: 700,
  letterSpacing: 0.5,
  padding: '10px 12px',
};

const panel: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  minHeight: 0,
  background: colour.white,
  borderRight: `1px solid ${colour.border}`,
};

/** The revenue screen; `callProcedure` defaults to the backend's revenue procedure. */
export function RevenueScreen({ callProcedure }: { callProcedure?: () => Promise<RpcAnswer> } = {}) {
  const [call] = useState(() => callProcedure ?? callRevenueProcedure(getBackend()));
  const [revenueRows, setRevenueRows] = useState<RevenueRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [pollFailed, setPollFailed] = useState(false);
  const [selectedHospital, setSelectedHospital] = useState(ALL_HOSPITALS);
  const [hoveredCreditsPeriod, setHoveredCreditsPeriod] = useState<string | null>(null);
  const [donutMetric, setDonutMetric] = useState<DonutMetric>('cases');
  const [selectedYear, setSelectedYear] = useState<string | null>(null);
  const [selectedPeriod, setSelectedPeriod] = useState<string | null>(null);
  const [chartOffset, setChartOffset] = useState(0);

  useEffect(
    () =>
      pollRevenueRows(call, (outcome) => {
        const selection = initialSelection(groupByPeriod(outcome.rows));
        setRevenueRows(outcome.rows);
        setPollFailed(outcome.failed);
        setSelectedYear(selection.year);
        setSelectedPeriod(selection.period);
        setLoading(false);
      }),
    [call],
  );

  const hospitalColumn = revenueRows.length > 0 ? findHospitalColumn(revenueRows[0]) : undefined;
  const hospitals = useMemo(() => hospitalNames(revenueRows, hospitalColumn), [revenueRows, hospitalColumn]);
  const tablePeriods = useMemo(() => tablePeriodsOf(revenueRows, selectedHospital), [revenueRows, selectedHospital]);
  const columns = useMemo(() => metricColumnsOf(tablePeriods), [tablePeriods]);
  const allPeriods = useMemo(() => groupByPeriod(revenueRows), [revenueRows]);
  const years = useMemo(() => yearsOf(allPeriods), [allPeriods]);

  const allSelected = selectedHospital === ALL_HOSPITALS;
  const donut = donutOf({
    tablePeriods,
    selectedPeriod,
    selectedHospital,
    hospitalColumn,
    columns,
    metric: donutMetric,
  });
  const view = chartWindow(tablePeriods.length, chartOffset);
  const charts: BarCard[] = [
    { title: 'Cases / Month', bars: barsOf(tablePeriods, columns, 'cases'), color: '#00838F' },
    {
      title: 'Revenue / Month',
      bars: barsOf(tablePeriods, columns, 'revenue'),
      color: '#3F51B5',
      formatValue: formatMoney,
    },
    {
      title: 'Fee Credits / Month',
      bars: barsOf(tablePeriods, columns, 'credits'),
      color: '#FF7043',
      formatValue: formatMoney,
    },
  ];

  const selectHospital = (name: string) => {
    setSelectedHospital(name);
    setChartOffset(0);
  };

  return (
    <div className="info-page" style={{ overflow: 'hidden' }}>
      <h1 className="info-heading">Revenue</h1>
      <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <nav style={{ ...panel, width: 210, flex: '0 0 210px' }} aria-label="Hospitals">
          <div style={panelHead}>Hospital</div>
          <div className="always-scroll" style={{ flex: 1 }}>
            {[ALL_HOSPITALS, ...hospitals].map((name) => {
              const selected = name === selectedHospital;
              return (
                <button
                  key={name}
                  type="button"
                  aria-pressed={selected}
                  onClick={() => selectHospital(name)}
                  style={{
                    display: 'block',
                    width: '100%',
                    textAlign: 'left',
                    border: 'none',
                    borderBottom: `1px solid ${colour.border}`,
                    padding: '10px 12px',
                    fontSize: 13,
                    cursor: 'pointer',
                    fontWeight: name === ALL_HOSPITALS ? 700 : 500,
                    background: selected ? colour.teal : 'transparent',
                    color: selected ? colour.white : colour.navy,
                    overflowWrap: 'anywhere',
                  }}
                >
                  {name === ALL_HOSPITALS ? 'All Hospitals' : name}
                </button>
              );
            })}
          </div>
        </nav>
        <div
          className="rev-table-wrap"
          // Focusable, so that the keyboard scrolls the table.
          tabIndex={0}
          role="region"
          aria-label="Revenue by hospital"
          style={{ flex: 1, minWidth: 0, overflow: 'auto', padding: 12 }}
        >
          {loading ? (
            <p style={{ color: colour.muted }}>Loading...</p>
          ) : pollFailed || revenueRows.length === 0 ? (
            <p style={{ color: colour.muted }}>No revenue data available.</p>
          ) : (
            <RevenueTable
              periods={tablePeriods}
              columns={columns}
              selectedHospital={selectedHospital}
              hospitalColumn={hospitalColumn}
              hoveredCreditsPeriod={hoveredCreditsPeriod}
              onHoverCredits={setHoveredCreditsPeriod}
            />
          )}
        </div>
        <aside style={{ ...panel, width: 380, flex: '0 0 380px', borderRight: 'none' }} aria-label="Analytics">
          <div style={panelHead}>Analytics</div>
          <div className="always-scroll" style={{ flex: 1, padding: 12 }}>
            <DonutCard
              donut={donut}
              years={years}
              selectedYear={selectedYear}
              onSelectYear={(year) => {
                setSelectedYear(year);
                setSelectedPeriod(newestPeriodOfYear(allPeriods, year));
              }}
              periods={periodButtons(allPeriods, selectedYear)}
              selectedPeriod={selectedPeriod}
              onSelectPeriod={(key) => setSelectedPeriod(key || null)}
              showMetrics={allSelected}
              metric={donutMetric}
              onSelectMetric={setDonutMetric}
            />
            {charts.map((chart) => (
              <BarChartCard
                key={chart.title}
                chart={{ ...chart, bars: visibleBars(chart.bars, view.offset) }}
                view={view}
                onOlder={() => setChartOffset(view.older)}
                onNewer={() => setChartOffset(view.newer)}
              />
            ))}
          </div>
        </aside>
      </div>
    </div>
  );
}
