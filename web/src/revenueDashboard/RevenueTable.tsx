import { colour } from '../appShell/colourPalette';
import { ALL_HOSPITALS } from './dashboard';
import { cellText, metricRoles, type MetricColumns, type PeriodGroup } from './figures';
import { formatCount, formatMoney, NONE } from './formats';

const COLUMN_WIDTHS = [80, 80, 80, 105, 105, 105, 105, 105, 115, 105, 105];
const GROUP_ENDS = new Set([2, 5]);
const GROUP_ROW_HEIGHT = 28;

const groups = [
  { label: 'Statistics', span: 3, background: colour.teal },
  { label: 'Revenue Generated', span: 3, background: colour.tealDark },
  { label: 'Payments', span: 5, background: colour.navy },
];

const groupEnd = (i: number) => (GROUP_ENDS.has(i) ? { borderRight: `18px solid ${colour.navy}` } : {});

const stickyHead = (top: number) => ({ position: 'sticky' as const, top, zIndex: 2 });

export function RevenueTable({
  periods,
  columns,
  selectedHospital,
  hospitalColumn,
  hoveredCreditsPeriod,
  onHoverCredits,
}: {
  periods: PeriodGroup[];
  columns: MetricColumns | null;
  selectedHospital: string;
  hospitalColumn: string | undefined;
  hoveredCreditsPeriod: string | null;
  onHoverCredits: (sortKey: string | null) => void;
}) {
  return (
    <table
      style={{
        borderCollapse: 'separate',
        borderSpacing: 0,
        tableLayout: 'fixed',
        minWidth: 980,
        width: COLUMN_WIDTHS.reduce((a, b) => a + b, 0),
      }}
    >
      <colgroup>
        {COLUMN_WIDTHS.map((w, i) => (
          <col key={i} style={{ width: w }} />
        ))}
      </colgroup>
      <thead>
        <tr>
          {groups.map((g) => (
            <th
              key={g.label}
              colSpan={g.span}
              style={{
                ...stickyHead(0),
                height: GROUP_ROW_HEIGHT,
                background: g.background,
                color: colour.white,
                textTransform: 'uppercase',
                fontSize: 12,
                letterSpacing: 0.5,
              }}
            >
              {g.label}
            </th>
          ))}
        </tr>
        <tr>
          {metricRoles.map((m, i) => (
            <th
              key={m.role}
              style={{
                ...stickyHead(GROUP_ROW_HEIGHT),
                ...groupEnd(i),
                background: colour.mint,
                color: colour.muted,
                textTransform: 'uppercase',
                fontSize: 11,
                padding: '6px',
                textAlign: 'right',
              }}
            >
              {m.heading}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {periods.map((p) => (
          <PeriodRows
            key={p.sortKey}
            period={p}
            columns={columns}
            breakdown={selectedHospital === ALL_HOSPITALS && p.sourceRows.length > 1 && Boolean(columns?.payCredits)}
            hospitalColumn={hospitalColumn}
            hovered={hoveredCreditsPeriod === p.sortKey}
            onHoverCredits={onHoverCredits}
          />
        ))}
      </tbody>
    </table>
  );
}

function PeriodRows({
  period,
  columns,
  breakdown,
  hospitalColumn,
  hovered,
  onHoverCredits,
}: {
  period: PeriodGroup;
  columns: MetricColumns | null;
  breakdown: boolean;
  hospitalColumn: string | undefined;
  hovered: boolean;
  onHoverCredits: (sortKey: string | null) => void;
}) {
  const row = period.rows[0];
  return (
    <>
      <tr>
        <td
          colSpan={11}
          style={{ background: colour.mint, color: colour.teal, fontWeight: 700, padding: '8px 8px 4px' }}
          data-period-label=""
        >
          {period.label}
        </td>
      </tr>
      <tr data-period-row={period.sortKey}>
        {metricRoles.map((m, i) => {
          const column = columns?.[m.role];
          const text = column ? (m.kind === 'count' ? formatCount(row[column]) : formatMoney(row[column])) : NONE;
          const credits = m.role === 'payCredits' && breakdown;
          return (
            <td
              key={m.role}
              style={{
                ...groupEnd(i),
                background: colour.white,
                color: colour.navy,
                fontWeight: 700,
                textAlign: 'right',
                padding: '8px 6px',
                position: credits ? 'relative' : undefined,
                cursor: credits ? 'help' : undefined,
              }}
              onMouseEnter={credits ? () => onHoverCredits(period.sortKey) : undefined}
              onMouseLeave={credits ? () => onHoverCredits(null) : undefined}
            >
              {text}
              {credits && hovered && (
                <PaymentsBreakdown
                  period={period}
                  creditsColumn={columns!.payCredits!}
                  hospitalColumn={hospitalColumn}
                  total={text}
                />
              )}
            </td>
          );
        })}
      </tr>
    </>
  );
}

function PaymentsBreakdown({
  period,
  creditsColumn,
  hospitalColumn,
  total,
}: {
  period: PeriodGroup;
  creditsColumn: string;
  hospitalColumn: string | undefined;
  total: string;
}) {
  const line = { display: 'flex', justifyContent: 'space-between', gap: 12, padding: '3px 0' };
  return (
    <div
      role="tooltip"
      style={{
        position: 'absolute',
        top: '100%',
        right: 0,
        zIndex: 5,
        minWidth: 240,
        pointerEvents: 'none',
        background: colour.white,
        color: colour.navy,
        border: `1px solid ${colour.border}`,
        borderRadius: 8,
        boxShadow: '0 6px 18px rgba(0, 0, 0, 0.15)',
        padding: '10px 12px',
        fontWeight: 500,
        textAlign: 'left',
        cursor: 'default',
      }}
    >
      <div style={{ fontWeight: 700, marginBottom: 6 }}>Payments Breakdown</div>
      {period.sourceRows.map((r, i) => (
        <div key={i} style={line}>
          <span style={{ maxWidth: 150, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {hospitalColumn === undefined
              ? `Entry ${i + 1}`
              : r[hospitalColumn] == null
                ? NONE
                : cellText(r[hospitalColumn])}
          </span>
          <span>{formatMoney(r[creditsColumn])}</span>
        </div>
      ))}
      <div style={{ ...line, borderTop: `1px solid ${colour.border}`, marginTop: 4, paddingTop: 6, fontWeight: 700 }}>
        <span>Total</span>
        <span style={{ color: colour.teal }}>{total}</span>
      </div>
    </div>
  );
}
